#include "install/interrupted_build.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode.hpp"
#include "install/install_records.hpp"
#include "platform/folder_walk.hpp"

namespace velmarix::install {
namespace {

// Lowercased path and hash of every file of a build: a file that stays as a
// file of that build. Letter case is ignored because on a file system that
// ignores it the two names are one file.
void add_kept(std::unordered_set<std::string>& kept, const content::Manifest* build) {
  if (build == nullptr) return;
  for (const auto& file : build->files) kept.insert(base::to_lower(file.path) + '\n' + file.hash);
}

}  // namespace

std::uint64_t remove_interrupted_files(const platform::Folder& game_folder, const content::Manifest& interrupted,
                                       const content::Manifest* next, const content::Manifest* installed) {
  std::unordered_set<std::string> kept;
  add_kept(kept, next);
  add_kept(kept, installed);
  platform::FolderWalk walk(game_folder);
  std::uint64_t removed = 0;
  for (const content::FileEntry& file : interrupted.files) {
    if (kept.contains(base::to_lower(file.path) + '\n' + file.hash)) continue;
    auto parent = walk.parent_of(file.path, false);
    if (!parent || !*parent) continue;
    const std::string_view leaf = platform::FolderWalk::leaf(file.path);
    auto info = (*parent)->info(leaf);
    if (!info || info->kind != platform::EntryKind::File) continue;
    // No record vouches for a file the interrupted install placed: only its
    // content tells it from one the player put there (a mutable file too,
    // which the game never ran with).
    if (!holds_build_content(**parent, leaf, *info, file, false, nullptr)) continue;
    if ((*parent)->remove_file(leaf)) continue;
    ++removed;
    walk.remove_empty_folders();
  }
  return removed;
}

}  // namespace velmarix::install
