#include "install/uninstall.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "install/install.hpp"
#include "install/install_records.hpp"
#include "install/interrupted_build.hpp"
#include "content/location.hpp"
#include "content/manifest.hpp"
#include "platform/folder_walk.hpp"
#include "content/paths.hpp"
#include "base/unicode.hpp"
#include "content/write_file_atomic.hpp"
#include "platform/folder.hpp"
#include "platform/fs.hpp"

namespace velmarix::install {
namespace {

namespace fs = std::filesystem;

// One build's entry for a path in the folder, with the installed record that
// vouches for it (the installed build's entries only).
struct Claim {
  const content::Manifest* manifest = nullptr;
  const content::FileEntry* file = nullptr;
  const InstalledFile* record = nullptr;
};

// A file goes only when it is one claiming build's own by content
// (holds_build_content). A mutable file the player changed, or one never
// recorded, stays; so does whatever else stands at a build path: a record may
// name a file no install wrote there (a pending.json copied in, a folder
// taken back), and that file is the player's. A path both builds name may
// hold the installed build's file or, once the unfinished install placed it,
// the pending one's.
bool may_delete(std::span<const Claim> claims, const platform::Folder& parent, std::string_view leaf,
                const platform::FileInfo& info) {
  // Anything but a regular file has no content to judge. A link goes (never
  // what it points at); a folder at a file's place stops the call, as any
  // file that cannot be deleted does, since it cannot be deleted as a file.
  if (info.kind != platform::EntryKind::File) {
    return !content::is_mutable(*claims.front().manifest, claims.front().file->path);
  }
  return std::ranges::any_of(claims, [&](const Claim& c) {
    return holds_build_content(parent, leaf, info, *c.file, content::is_mutable(*c.manifest, c.file->path), c.record);
  });
}

// Removes the game folder only when nothing is left in it. A link standing
// for the folder is not a folder and stays.
bool remove_if_empty_folder(const fs::path& dir) {
  auto kind = platform::entry_kind(dir);
  if (!kind || *kind != platform::EntryKind::Folder) return false;
  std::error_code ec;
  return fs::remove(dir, ec) && !ec;
}

// Removes the folders the builds' paths name, deepest first, where they are
// empty: an uninstall cut short between deleting a folder's last file and
// removing the folder leaves it empty, and the next one would keep it (and the
// game folder with it, for nothing of the player's). A folder that still holds
// anything, or is a link, stays; nothing is followed.
void remove_empty_build_folders(const platform::Folder& game, std::span<const content::Manifest* const> manifests) {
  std::set<std::string> folders;
  for (const content::Manifest* manifest : manifests) {
    for (const content::FileEntry& file : manifest->files) {
      for (auto slash = file.path.find('/'); slash != std::string::npos; slash = file.path.find('/', slash + 1)) {
        folders.insert(file.path.substr(0, slash));
      }
    }
  }
  std::vector<std::string> deepest_first(folders.begin(), folders.end());
  std::ranges::stable_sort(deepest_first, std::greater{},
                           [](const std::string& path) { return std::ranges::count(path, '/'); });
  platform::FolderWalk walk(game);
  for (const std::string& folder : deepest_first) {
    auto parent = walk.parent_of(folder, false);
    if (!parent || !*parent) continue;
    if (!(*parent)->remove_folder(platform::FolderWalk::leaf(folder))) walk.forget();
  }
}

// Whether the game folder holds anything besides the bookkeeping folder.
bool holds_more_than_bookkeeping(const platform::Folder& game) {
  auto names = game.list();
  // A folder that cannot be listed is taken to hold something: the kept
  // record then stays with it.
  if (!names) return true;
  return std::ranges::any_of(*names, [](const platform::FolderEntry& entry) { return entry.name != kStateDirName; });
}

// Leaves `.velmarix` holding kept.json for `game_id` alone: the kept record
// first, then everything else in it. A .velmarix that is a link (or a file)
// goes first, only the link itself, and a folder of its own takes its place.
content::Status keep_only_kept_record(const platform::Folder& game, const std::string& game_id) {
  const fs::path state = game.path_of(kStateDirName);
  auto state_folder = game.open_folder(kStateDirName);
  if (!state_folder && state_folder.error() != std::errc::no_such_file_or_directory) {
    if (auto ec = game.remove_tree(kStateDirName); ec) return std::unexpected(content::io_error(state, ec));
  }
  if (!state_folder) state_folder = game.create_folder(kStateDirName);
  if (!state_folder) return std::unexpected(content::io_error(state, state_folder.error()));
  if (auto written = content::write_file_atomic(*state_folder, kKeptFileName, kept_to_json(Kept{game_id})); !written) {
    return written;
  }
  auto names = state_folder->list();
  if (!names) return std::unexpected(content::io_error(state, names.error()));
  for (const auto& entry : *names) {
    if (entry.name == kKeptFileName) continue;
    if (auto ec = state_folder->remove_tree(entry.name); ec) {
      return std::unexpected(content::io_error(state_folder->path_of(entry.name), ec));
    }
  }
  return {};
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
  // Nothing is deleted on a manifest's word alone, though: only a file that
  // is the build's by content goes.
  std::optional<content::Manifest> installed_manifest;
  std::optional<content::Manifest> pending_manifest;
  if (*installed) {
    auto parsed = content::parse_manifest((*installed)->envelope.manifest);
    if (!parsed) return std::unexpected(parsed.error());
    installed_manifest = std::move(*parsed);
  }
  if (*pending) {
    // An unfinished install whose manifest does not parse leaves its files:
    // nothing tells which of them are its own.
    if (auto parsed = content::parse_manifest((*pending)->envelope.manifest)) pending_manifest = std::move(*parsed);
  }
  std::vector<const content::Manifest*> manifests;
  if (installed_manifest) manifests.push_back(&*installed_manifest);
  if (pending_manifest) manifests.push_back(&*pending_manifest);

  const InstalledFileIndex records = *installed ? index_installed_files((*installed)->files) : InstalledFileIndex{};
  // The pending build's entries by lowercased path, for the paths both
  // builds name: only built when there are two builds.
  std::unordered_map<std::string, const content::FileEntry*> pending_by_lower;
  if (installed_manifest && pending_manifest) {
    for (const auto& f : pending_manifest->files) pending_by_lower.emplace(base::to_lower(f.path), &f);
  }

  UninstallReport report;
  // Deletions go from the game folder's handle down without following a
  // link: a folder swapped for a link meanwhile keeps its target's files.
  auto game = platform::Folder::open(dir);
  if (!game) return std::unexpected(content::io_error(dir, game.error()));
  platform::FolderWalk walk(*game);
  std::unordered_set<std::string> seen;
  // Build folders the player replaced by a link: the link stays, with what it
  // points at, and is named once among what stayed.
  std::unordered_set<std::string> linked;
  for (const content::Manifest* manifest : manifests) {
    const bool is_installed = installed_manifest && manifest == &*installed_manifest;
    for (const content::FileEntry& file : manifest->files) {
      const std::string lower = base::to_lower(file.path);
      if (!seen.insert(lower).second) continue;
      auto parent = walk.parent_of(file.path, false);
      if (!parent && parent.error().error == std::errc::too_many_symbolic_link_levels) {
        auto folder = parent.error().folder.lexically_relative(game->path()).generic_string();
        if (linked.insert(folder).second) report.kept.push_back(std::move(folder));
      }
      if (!parent || !*parent) continue;
      const auto leaf = platform::FolderWalk::leaf(file.path);
      auto info = (*parent)->info(leaf);
      if (!info || info->kind == platform::EntryKind::Missing) continue;
      Claim claims[2];
      std::size_t count = 0;
      if (is_installed) {
        auto record = records.find(file.path);
        claims[count++] = {manifest, &file, record == records.end() ? nullptr : &record->second};
        if (auto other = pending_by_lower.find(lower); other != pending_by_lower.end()) {
          claims[count++] = {&*pending_manifest, other->second, nullptr};
        }
      } else {
        claims[count++] = {manifest, &file, nullptr};
      }
      if (!may_delete(std::span(claims, count), **parent, leaf, *info)) {
        report.kept.push_back(file.path);
        continue;
      }
      if (auto ec = (*parent)->remove_file(leaf); ec)
        return std::unexpected(content::io_error((*parent)->path_of(leaf), ec));
      ++report.removed;
      walk.remove_empty_folders();
    }
  }

  remove_empty_build_folders(*game, manifests);

  const fs::path state = state_dir_of(dir);
  const std::string game_id = manifests.empty() ? std::string() : manifests.front()->game_id;
  // Files stay beside the bookkeeping: the kept record is written before the
  // records go, so that an uninstall cut short at any step leaves either the
  // records (and is done again) or the kept record (and the game may take
  // the folder back). Written after them, a cut between the two left the
  // player's files in a folder no install would take.
  if (!game_id.empty() && holds_more_than_bookkeeping(*game)) {
    if (auto kept = keep_only_kept_record(*game, game_id); !kept) return std::unexpected(kept.error());
    report.folder_left = true;
    return report;
  }
  // A .velmarix that is a link loses only the link, never what it points at.
  if (auto ec = game->remove_tree(kStateDirName); ec) return std::unexpected(content::io_error(state, ec));

  if (remove_if_empty_folder(dir)) {
    report.folder_left = false;
    return report;
  }
  auto left = platform::entry_kind(dir);
  report.folder_left = left && *left != platform::EntryKind::Missing;
  if (report.folder_left && !game_id.empty()) {
    // Something came into the folder meanwhile: it is left to the game all
    // the same.
    if (auto kept = keep_only_kept_record(*game, game_id); !kept) return std::unexpected(kept.error());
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
  // As in an uninstall, the kept record comes before the records go.
  if (holds_more_than_bookkeeping(*game)) {
    if (auto kept = keep_only_kept_record(*game, std::string(game_id)); !kept) return std::unexpected(kept.error());
    report.folder_left = true;
    return report;
  }
  // A .velmarix that is a link loses only the link.
  if (auto ec = game->remove_tree(kStateDirName); ec) return std::unexpected(content::io_error(state, ec));
  if (remove_if_empty_folder(dir)) return report;
  auto left = platform::entry_kind(dir);
  report.folder_left = left && *left != platform::EntryKind::Missing;
  if (report.folder_left) {
    if (auto kept = keep_only_kept_record(*game, std::string(game_id)); !kept) return std::unexpected(kept.error());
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
  // What an interrupted update placed is recorded nowhere once its pending
  // record goes; a record that cannot be read names nothing to take away.
  auto pending = read_pending_at(*state_folder);
  auto kept_build = content::parse_manifest((**installed).envelope.manifest);
  if (pending && *pending && kept_build) {
    auto placed = content::parse_manifest((*pending)->envelope.manifest);
    if (placed && placed->build_id != kept_build->build_id) {
      (void)remove_interrupted_files(*game, *placed, nullptr, &*kept_build);
    }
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
