#pragma once
// Reading the telemetry's state files (events.json, sessions.json): a file
// that is missing or cannot be read gives nothing; one that does not parse is
// first set aside to "<name>.damaged" (".damaged.2" ... ".damaged.99" when
// earlier copies are there, platform/set_aside.hpp) so that the store's next
// save, which starts from empty, never overwrites what may still be repaired
// by hand. Stateless; any thread.

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace velmarix::telemetry {

// The whole file, or none when it is missing or unreadable.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Sets a damaged file aside under a name no earlier copy holds; false when it
// could not be moved.
bool keep_damaged_aside(const std::filesystem::path& path);

template <class T>
std::optional<T> read_state_file(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  auto value = base::json::read<T>(*text);
  if (!value) {
    keep_damaged_aside(path);
    return std::nullopt;
  }
  return std::move(*value);
}

}  // namespace velmarix::telemetry
