/*
 * Supplies read_state_file's two file steps: reading a whole file, with none when it is missing or
 * unreadable, and moving a damaged file aside.
 */
#include "telemetry/state_file.hpp"

#include "platform/file.hpp"
#include "platform/set_aside.hpp"

namespace velmarix::telemetry {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  auto text = platform::read_small_file(path);
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

bool keep_damaged_aside(const std::filesystem::path& path) {
  return platform::set_aside(path, path.native() + ".damaged").has_value();
}

}  // namespace velmarix::telemetry
