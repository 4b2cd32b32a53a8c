// A path that an update turns from a file into a folder, or back. The
// previous build's file (or folder of its files) stands where the new build
// needs the other kind; it is taken away just before the first new file is
// placed, and only when nothing in it belongs to the player: each file the
// build's by content, as an uninstall would judge it. Otherwise the update is
// refused before anything is downloaded, and nothing is deleted.

#include <algorithm>
#include <functional>

#include "platform/folder_walk.hpp"
#include "content/paths.hpp"
#include "install/install_engine.hpp"

namespace velmarix::install::detail {
namespace {

namespace fs = std::filesystem;

// A file of the previous build that holds nothing of the player's, judged as
// an uninstall judges it (holds_build_content): a regular file (never a link)
// as the install recorded it, or else with the build file's size and hash. A
// file the player changed, or put at a path no build named, is theirs.
bool is_previous_builds_file(const InstallPlan& plan, platform::FolderWalk& walk, const std::string& build_path) {
  const content::FileEntry* old = plan.previous ? content::find_file(*plan.previous, build_path) : nullptr;
  if (!old) return false;
  auto parent = walk.parent_of(build_path, false);
  if (!parent || !*parent) return false;
  const auto leaf = platform::FolderWalk::leaf(build_path);
  auto info = (*parent)->info(leaf);
  if (!info) return false;
  auto rec = plan.previous_files.find(build_path);
  return holds_build_content(**parent, leaf, *info, *old, content::is_mutable(*plan.previous, build_path),
                             rec == plan.previous_files.end() ? nullptr : &rec->second);
}

// The most of the player's entries a refusal names; the rest are counted.
constexpr std::size_t kNamedAtMost = 5;

// How the player gets past the refusal: the same operation, once their
// files are out of the way.
std::string again(const InstallPlan& plan) {
  switch (plan.kind) {
    case InstallKind::Fresh:
      return "install";
    case InstallKind::Update:
      return "update";
    case InstallKind::SameBuild:
      break;
  }
  return "repair";
}

// Either way round, the entry on disk, not a file of the build, is what is
// wrong, and no repair changes it: the refusal names what of the player's
// stands there and what to do about it.
content::DepotError kind_refused(const InstallPlan& plan, std::string_view build_path, std::string_view on_disk,
                                 std::string_view in_build, std::string_view whose, std::string_view moved) {
  return content::DepotError::RefusedLocation{plan.dir,
                                              "`" + std::string(build_path) + "` is a " + std::string(on_disk) +
                                                  " on disk but a " + std::string(in_build) + " in the build, and " +
                                                  std::string(whose) + ". Move " + std::string(moved) +
                                                  " out of the game folder, then " + again(plan) + " the game again."};
}

}  // namespace

content::DepotError file_of_the_players(const InstallPlan& plan, std::string_view build_path) {
  return kind_refused(plan, build_path, "file", "folder", "that file is not the game's as installed", "it");
}

content::Result<std::optional<std::string>> file_in_the_way(const InstallPlan& plan, std::string_view build_path,
                                                            FilesInTheWay& judged) {
  fs::path current = plan.dir;
  for (std::size_t slash = build_path.find('/'); slash != std::string_view::npos;
       slash = build_path.find('/', slash + 1)) {
    std::string prefix(build_path.substr(0, slash));
    current = plan.dir / prefix;
    auto kind = platform::entry_kind(current);
    if (!kind || *kind == platform::EntryKind::Missing) return std::nullopt;
    if (*kind == platform::EntryKind::Folder) continue;
    if (*kind != platform::EntryKind::File) return std::nullopt;
    // Without a previous build (an install into a folder an uninstall left)
    // no file there is the game's. Every new file below it asks about the
    // same file: one that has to be read to be judged is read once.
    auto known = judged.find(prefix);
    if (known == judged.end()) {
      platform::FolderWalk walk(plan.game_folder);
      known = judged.emplace(prefix, plan.previous && is_previous_builds_file(plan, walk, prefix)).first;
    }
    if (!known->second) return std::unexpected(file_of_the_players(plan, prefix));
    return prefix;
  }
  return std::nullopt;
}

content::DepotError folder_in_the_way(const InstallPlan& plan, std::string_view build_path,
                                      const std::vector<std::string>& theirs, std::size_t count) {
  if (theirs.empty()) return kind_refused(plan, build_path, "folder", "file", "that folder is not the game's", "it");
  std::string named;
  for (const auto& path : theirs) named += (named.empty() ? "`" : ", `") + path + "`";
  if (count > theirs.size()) named += " and " + std::to_string(count - theirs.size()) + " more";
  return kind_refused(plan, build_path, "folder", "file", "it holds what is not the game's as installed: " + named,
                      count > 1 ? "them" : "it");
}

content::Result<KindChanges> find_kind_changes(const InstallPlan& plan, const content::Manifest& manifest) {
  KindChanges changes;
  FilesInTheWay judged;
  platform::FolderWalk walk(plan.game_folder);
  for (const FileToFetch& entry : plan.to_fetch) {
    const content::FileEntry& file = manifest.files[entry.file_index];
    auto target = content::resolve_in_root(plan.dir, file.path);
    if (!target) {
      auto blocking = file_in_the_way(plan, file.path, judged);
      if (!blocking) return std::unexpected(blocking.error());
      if (!*blocking) return std::unexpected(target.error());
      changes.files.push_back(**blocking);
      continue;
    }
    auto kind = platform::entry_kind(*target);
    if (!kind || *kind != platform::EntryKind::Folder) continue;

    std::vector<std::string> below;
    std::vector<std::string> subfolders{file.path};
    // What is not the previous build's, to name in the refusal: every one
    // counted, the first few named.
    std::vector<std::string> theirs;
    std::size_t their_count = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(*target, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const auto type = it->symlink_status(ec).type();
      if (ec) break;
      const std::string build_path = it->path().lexically_relative(plan.dir).generic_string();
      if (type == fs::file_type::directory) {
        subfolders.push_back(build_path);
        continue;
      }
      if (type != fs::file_type::regular || !is_previous_builds_file(plan, walk, build_path)) {
        // The first few by name, whatever order the directory gives: the
        // same folder is named the same way every time.
        ++their_count;
        theirs.insert(std::lower_bound(theirs.begin(), theirs.end(), build_path), build_path);
        if (theirs.size() > kNamedAtMost) theirs.pop_back();
        continue;
      }
      below.push_back(build_path);
    }
    if (ec) return std::unexpected(content::io_error(*target, ec));
    if (their_count > 0) return std::unexpected(folder_in_the_way(plan, file.path, theirs, their_count));
    changes.files.insert(changes.files.end(), below.begin(), below.end());
    changes.folders.insert(changes.folders.end(), subfolders.begin(), subfolders.end());
  }
  return changes;
}

content::Result<std::uint64_t> clear_kind_changes(const InstallPlan& plan, KindChanges changes) {
  auto& [files, folders] = changes;
  // The judging reads by path; the removals go from the game folder's
  // handle down, so a folder swapped for a link meanwhile fails them instead
  // of sending them outside the game folder.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  platform::FolderWalk walk(plan.game_folder);
  std::uint64_t removed = 0;
  for (const auto& path : files) {
    auto parent = walk.parent_of(path, false);
    if (!parent) return std::unexpected(content::walk_error(path, parent.error()));
    const auto leaf = platform::FolderWalk::leaf(path);
    const auto ec = *parent ? (*parent)->remove_file(leaf) : std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return std::unexpected(content::io_error(plan.dir / fs::path(path), ec));
    ++removed;
  }
  // Deepest first; a folder that is not empty by now (something appeared in
  // it meanwhile) stays, and placing the file there fails.
  std::sort(folders.begin(), folders.end(), std::greater<>());
  walk.forget();
  for (const auto& folder : folders) {
    auto parent = walk.parent_of(folder, false);
    if (parent && *parent) (void)(*parent)->remove_folder(platform::FolderWalk::leaf(folder));
  }
  return removed;
}

}  // namespace velmarix::install::detail
