#include "updater/client_folder.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "updater/leftovers.hpp"

namespace velmarix::updater {

std::expected<void, std::string> check_own_folder(const std::filesystem::path& folder) {
  auto fail = [](std::string text) { return std::unexpected(std::move(text)); };
  if (folder.empty()) return fail("the client's folder is not known");
  const auto marker = folder / kClientMarker;
  // A link could lend the marker of another folder.
  if (platform::entry_kind(marker).value_or(platform::EntryKind::Missing) != platform::EntryKind::File) {
    return fail("it carries no " + std::string(kClientMarker));
  }
  auto text = platform::read_small_file(marker);
  if (!text || !*text) return fail("its " + std::string(kClientMarker) + " cannot be read");
  auto record = nlohmann::json::parse(**text, nullptr, false);
  auto package = record.is_object() ? record.find("package") : record.end();
  auto listed = record.is_object() ? record.find("entries") : record.end();
  if (!record.is_object() || package == record.end() || !package->is_string() ||
      package->get<std::string>() != kPackageName || listed == record.end() || !listed->is_array() ||
      !std::all_of(listed->begin(), listed->end(), [](const nlohmann::json& e) { return e.is_string(); })) {
    return fail("its " + std::string(kClientMarker) + " is not a marker of " + std::string(kPackageName));
  }
  std::vector<std::string> entries(listed->begin(), listed->end());

  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == kClientMarker) continue;
    if (std::find(entries.begin(), entries.end(), name) == entries.end()) {
      return fail("it holds " + name + ", which did not come with the client");
    }
  }
  if (ec) return fail("it cannot be listed: " + ec.message());
  return {};
}

}  // namespace velmarix::updater
