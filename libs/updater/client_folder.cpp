/*
 * Decides whether a folder belongs to the client by reading its marker file and comparing every
 * entry of the tree against the names the marker lists. read_client_marker yields the listed names
 * or the reason there are none. check_own_folder builds on it and walks the tree.
 * client_marker_too_large lets a caller tell an oversized marker from a missing or foreign one.
 */
#include "updater/client_folder.hpp"

#include <vector>

#include "base/json.hpp"
#include "platform/dir_walk.hpp"
#include "platform/file.hpp"
#include "platform/file_info.hpp"
#include "platform/fs.hpp"
#include "updater/leftovers.hpp"

namespace velmarix::updater {
namespace {

// The JSON fields the check needs; entries becomes the set of relative paths the folder may hold.
struct MarkerRecord {
  std::string package;
  std::vector<std::string> entries;

  static constexpr auto json_record() {
    namespace json = base::json;
    return json::record("ClientMarker", json::field("package", &MarkerRecord::package),
                        json::field("entries", &MarkerRecord::entries));
  }
};

}  // namespace

std::expected<std::unordered_set<std::string>, std::string> read_client_marker(const std::filesystem::path& folder) {
  auto fail = [](std::string text) { return std::unexpected(std::move(text)); };
  const auto marker = folder / kClientMarker;
  // A link could lend the marker of another folder.
  if (platform::entry_kind(marker).value_or(platform::EntryKind::Missing) != platform::EntryKind::File) {
    return fail("it carries no " + std::string(kClientMarker));
  }
  auto text = platform::read_small_file(marker, kMaxClientMarkerBytes);
  // read_small_file enforces the size limit. The message states the limit in MiB: 4 MiB shifted
  // right by 20 gives 4.
  if (!text && text.error() == std::errc::file_too_large) {
    return fail("its " + std::string(kClientMarker) + " is too large (over " +
                std::to_string(kMaxClientMarkerBytes >> 20) + " MiB)");
  }
  // A read that succeeds but yields no content counts as unreadable too.
  if (!text || !*text) return fail("its " + std::string(kClientMarker) + " cannot be read");
  // The strict reader: text after the value (also after a NUL byte) is no marker.
  auto record = base::json::read<MarkerRecord>(**text);
  if (!record || record->package != kPackageName) {
    return fail("its " + std::string(kClientMarker) + " is not a marker of " + std::string(kPackageName));
  }
  // Duplicate names in the marker collapse into one set element.
  return std::unordered_set<std::string>(std::make_move_iterator(record->entries.begin()),
                                         std::make_move_iterator(record->entries.end()));
}

bool client_marker_too_large(const std::filesystem::path& folder) {
  auto info = platform::file_info(folder / kClientMarker);
  // Only a plain file larger than the limit counts; a missing or unreadable marker gives false.
  return info && info->kind == platform::EntryKind::File && info->size > kMaxClientMarkerBytes;
}

std::expected<void, std::string> check_own_folder(const std::filesystem::path& folder) {
  auto fail = [](std::string text) { return std::unexpected(std::move(text)); };
  if (folder.empty()) return fail("the client's folder is not known");
  auto entries = read_client_marker(folder);
  if (!entries) return fail(std::move(entries.error()));

  // The whole tree, links not followed: an update moves every level of the
  // folder with the old client, so a file put into a subfolder would go too.
  std::string unlisted;
  auto walked = platform::walk_tree(folder, [&](const platform::WalkEntry& entry) {
    std::string name = entry.path.lexically_relative(folder).generic_string();
    // Names are compared in generic form with "/" between parts, as the marker writes them. The
    // first unlisted entry stops the walk, and only that one is reported.
    if (name == kClientMarker || entries->contains(name)) return true;
    unlisted = std::move(name);
    return false;
  });
  if (!walked) return fail("it cannot be listed: " + walked.error().error.message());
  if (!unlisted.empty()) return fail("it holds " + unlisted + ", which did not come with the client");
  return {};
}

}  // namespace velmarix::updater
