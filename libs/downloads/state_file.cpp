#include "downloads/state_file.hpp"

#include <string>

#include "platform/file.hpp"

namespace velmarix::downloads {

std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path) {
  auto text = platform::read_small_file(path);
  if (!text || !*text) return std::nullopt;
  if ((*text)->starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // A NUL inside the text would end nlohmann's input early and hide what follows.
  if ((*text)->find('\0') != std::string::npos) return std::nullopt;
  auto value = nlohmann::json::parse(**text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace velmarix::downloads
