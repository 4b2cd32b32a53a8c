#include "updater/client_folder.hpp"

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "platform/dir_walk.hpp"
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
  std::unordered_set<std::string> entries;
  for (const auto& entry : *listed) entries.insert(entry.get<std::string>());

  // The whole tree, links not followed: an update moves every level of the
  // folder with the old client, so a file put into a subfolder would go too.
  std::string unlisted;
  auto walked = platform::walk_tree(folder, [&](const platform::WalkEntry& entry) {
    std::string name = entry.path.lexically_relative(folder).generic_string();
    if (name == kClientMarker || entries.contains(name)) return true;
    unlisted = std::move(name);
    return false;
  });
  if (!walked) return fail("it cannot be listed: " + walked.error().error.message());
  if (!unlisted.empty()) return fail("it holds " + unlisted + ", which did not come with the client");
  return {};
}

}  // namespace velmarix::updater
