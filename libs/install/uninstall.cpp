#include "install/uninstall.hpp"

#include <optional>
#include <unordered_set>

#include "install/install.hpp"
#include "install/install_records.hpp"
#include "content/location.hpp"
#include "content/manifest.hpp"
#include "platform/folder_walk.hpp"
#include "content/paths.hpp"
#include "base/unicode.hpp"
#include "content/write_file_atomic.hpp"
#include "content/hash_file.hpp"
#include "platform/folder.hpp"
#include "platform/fs.hpp"

namespace velmarix::install {
namespace {

namespace fs = std::filesystem;

// A mutable file goes only when it is untouched since it was installed and
// still holds the build's own content; a file the player changed, or one never
// recorded, stays. The content test matters because every install, an update
// or a repair too, records the mutable files as it finds them: a setting the
// player changed before the last update matches its record.
bool may_delete(const content::Manifest& manifest, const content::FileEntry& file, const platform::Folder& parent,
                const platform::FileInfo& info, const InstalledFileIndex& records) {
  if (!content::is_mutable(manifest, file.path)) return true;
  auto it = records.find(file.path);
  if (!matches_record(info, it == records.end() ? nullptr : &it->second)) return false;
  const auto leaf = platform::FolderWalk::leaf(file.path);
  auto opened = parent.open_read(leaf);
  if (!opened) return false;
  auto hash = content::hash_file(*opened, parent.path_of(leaf));
  return hash && *hash == file.hash;
}

// Removes the game folder only when nothing is left in it. A link standing
// for the folder is not a folder and stays.
bool remove_if_empty_folder(const fs::path& dir) {
  auto kind = platform::entry_kind(dir);
  if (!kind || *kind != platform::EntryKind::Folder) return false;
  std::error_code ec;
  return fs::remove(dir, ec) && !ec;
}

}  // namespace

content::Result<UninstallReport> remove_installation(const fs::path& dir) {
  auto installed = read_installed(dir);
  if (!installed) return std::unexpected(installed.error());
  auto pending = read_pending(dir);
  // A pending.json that cannot be read must not keep the folder's bookkeeping
  // for ever: like a pending manifest that does not parse, it names no files,
  // and the bookkeeping goes.
  const bool pending_damaged = !pending;
  if (pending_damaged) pending = std::optional<Pending>{};
  if (!*installed && !*pending && !pending_damaged) return std::unexpected(content::DepotError::NotInstalled{dir});

  // Signatures are not tested again: these are the builds this folder was
  // written from, and uninstalling must work even with a key since retired.
  std::vector<content::Manifest> manifests;
  if (*installed) {
    auto parsed = content::parse_manifest((*installed)->envelope.manifest);
    if (!parsed) return std::unexpected(parsed.error());
    manifests.push_back(std::move(*parsed));
  }
  if (*pending) {
    // An unfinished install whose manifest does not parse leaves its files:
    // nothing tells which of them are its own.
    if (auto parsed = content::parse_manifest((*pending)->envelope.manifest)) manifests.push_back(std::move(*parsed));
  }

  const InstalledFileIndex records = *installed ? index_installed_files((*installed)->files) : InstalledFileIndex{};

  UninstallReport report;
  // Deletions go from the game folder's handle down without following a
  // link: a folder swapped for a link meanwhile keeps its target's files.
  auto game = platform::Folder::open(dir);
  if (!game) return std::unexpected(content::io_error(dir, game.error()));
  platform::FolderWalk walk(*game);
  std::unordered_set<std::string> seen;
  for (const content::Manifest& manifest : manifests) {
    for (const content::FileEntry& file : manifest.files) {
      if (!seen.insert(base::to_lower(file.path)).second) continue;
      auto parent = walk.parent_of(file.path, false);
      if (!parent || !*parent) continue;
      const auto leaf = platform::FolderWalk::leaf(file.path);
      auto info = (*parent)->info(leaf);
      if (!info || info->kind == platform::EntryKind::Missing) continue;
      if (!may_delete(manifest, file, **parent, *info, records)) {
        report.kept.push_back(file.path);
        continue;
      }
      if (auto ec = (*parent)->remove_file(leaf); ec)
        return std::unexpected(content::io_error((*parent)->path_of(leaf), ec));
      ++report.removed;
      walk.remove_empty_folders();
    }
  }

  // A .velmarix that is a link loses only the link, never what it points at.
  const fs::path state = state_dir_of(dir);
  if (auto ec = game->remove_tree(kStateDirName); ec) return std::unexpected(content::io_error(state, ec));

  if (remove_if_empty_folder(dir)) {
    report.folder_left = false;
    return report;
  }
  auto left = platform::entry_kind(dir);
  report.folder_left = left && *left != platform::EntryKind::Missing;
  if (report.folder_left && !manifests.empty()) {
    // Lets a later install of the same game take the folder back although
    // files it does not know are still in it.
    auto state_folder = game->create_folder(kStateDirName);
    if (!state_folder) return std::unexpected(content::io_error(state, state_folder.error()));
    auto written =
        content::write_file_atomic(*state_folder, kKeptFileName, kept_to_json(Kept{manifests.front().game_id}));
    if (!written) return std::unexpected(written.error());
  }
  return report;
}

bool installed_record_damaged(const fs::path& dir) {
  auto installed = read_installed(dir);
  if (!installed) return true;
  return *installed && !content::parse_manifest((*installed)->envelope.manifest);
}

bool pending_record_damaged(const fs::path& dir) { return !read_pending(dir); }

content::Result<UninstallReport> forget_installation(const fs::path& dir, std::string_view game_id) {
  UninstallReport report;
  auto game = platform::Folder::open(dir);
  if (!game) {
    if (game.error() == std::errc::no_such_file_or_directory) return report;
    return std::unexpected(content::io_error(dir, game.error()));
  }
  const fs::path state = state_dir_of(dir);
  // A .velmarix that is a link loses only the link.
  if (auto ec = game->remove_tree(kStateDirName); ec) return std::unexpected(content::io_error(state, ec));
  if (remove_if_empty_folder(dir)) return report;
  auto left = platform::entry_kind(dir);
  report.folder_left = left && *left != platform::EntryKind::Missing;
  if (report.folder_left) {
    auto state_folder = game->create_folder(kStateDirName);
    if (!state_folder) return std::unexpected(content::io_error(state, state_folder.error()));
    auto written = content::write_file_atomic(*state_folder, kKeptFileName, kept_to_json(Kept{std::string(game_id)}));
    if (!written) return std::unexpected(written.error());
  }
  return report;
}

content::Status keep_for_game(const fs::path& dir, std::string_view game_id) {
  // Only a folder an install could have been given: whatever else a changed
  // installs.json may name is not touched.
  if (auto usable = content::check_install_location(dir); !usable) return usable;
  auto kept = read_kept(state_dir_of(dir) / kKeptFileName);
  if (kept && *kept && (*kept)->game_id != game_id) return {};
  auto forgotten = forget_installation(dir, game_id);
  if (!forgotten) return std::unexpected(forgotten.error());
  return {};
}

content::Result<bool> abandon_install(const fs::path& dir) {
  auto installed = read_installed(dir);
  if (!installed) return std::unexpected(installed.error());
  if (!*installed) {
    auto removed = remove_installation(dir);
    if (removed || removed.error().is<content::DepotError::NotInstalled>()) return false;
    return std::unexpected(removed.error());
  }

  const fs::path state = state_dir_of(dir);
  auto game = platform::Folder::open(dir);
  if (!game) return std::unexpected(content::io_error(dir, game.error()));
  auto state_folder = game->open_folder(kStateDirName);
  if (!state_folder) {
    if (state_folder.error() == std::errc::too_many_symbolic_link_levels) {
      return std::unexpected(content::integrity_error("the .velmarix folder was replaced by a link"));
    }
    return std::unexpected(content::io_error(state, state_folder.error()));
  }
  if (auto ec = state_folder->remove_tree(kStagingDirName); ec) {
    return std::unexpected(content::io_error(state_folder->path_of(kStagingDirName), ec));
  }
  // A pending record that cannot be read (a folder in its place) goes too:
  // left there, it would stop every later job over the installed build.
  if (auto ec = state_folder->remove_tree(kPendingFileName); ec) {
    return std::unexpected(content::io_error(state_folder->path_of(kPendingFileName), ec));
  }
  return true;
}

}  // namespace velmarix::install
