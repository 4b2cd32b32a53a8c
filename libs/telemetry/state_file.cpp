#include "telemetry/state_file.hpp"

#include "platform/file.hpp"
#include "platform/fs.hpp"

namespace velmarix::telemetry {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  auto text = platform::read_small_file(path);
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

bool keep_damaged_aside(const std::filesystem::path& path) {
  constexpr int kMaxCopies = 99;
  for (int n = 1; n <= kMaxCopies; ++n) {
    std::filesystem::path aside(path.native() + ".damaged" + (n == 1 ? std::string() : "." + std::to_string(n)));
    auto kind = platform::entry_kind(aside);
    if (!kind) return false;
    if (*kind != platform::EntryKind::Missing) continue;
    return !platform::rename_replace(path, aside);
  }
  return false;
}

}  // namespace velmarix::telemetry
