/*
 * FolderWalk opens the parent folder of a slash-separated build path one name at a time from
 * root_, caching the opened handles in chain_ and their names in names_, so consecutive paths that
 * share leading folders reuse handles. parent_of keeps the common prefix with the previous walk
 * and opens or creates the rest; leaf gives the part after the last slash. remove_empty_folders
 * deletes the cached folders from the deepest up while they are empty, then forget clears the
 * cache so the next walk starts again from root_.
 */
#include "platform/folder_walk.hpp"

#include <algorithm>

namespace velmarix::platform {

// "a/b/c" gives "c"; a path without a slash is its own leaf.
std::string_view FolderWalk::leaf(std::string_view build_path) {
  const auto slash = build_path.rfind('/');
  return slash == std::string_view::npos ? build_path : build_path.substr(slash + 1);
}

std::expected<const Folder*, FolderWalkError> FolderWalk::parent_of(std::string_view build_path, bool create) {
  std::vector<std::string_view> names;
  // Only names followed by a slash are collected: "a/b/c" gives {"a", "b"}, and "c" gives none.
  for (std::size_t start = 0;;) {
    const std::size_t slash = build_path.find('/', start);
    if (slash == std::string_view::npos) break;
    names.push_back(build_path.substr(start, slash - start));
    start = slash + 1;
  }
  // Keep what the last walk opened as far as the two paths agree.
  std::size_t keep = 0;
  while (keep < names.size() && keep < names_.size() && names_[keep] == names[keep]) ++keep;
  names_.resize(keep);
  chain_.resize(keep);
  for (std::size_t i = keep; i < names.size(); ++i) {
    const Folder& from = i == 0 ? root_ : chain_[i - 1];
    auto next = create ? from.create_folder(names[i]) : from.open_folder(names[i]);
    if (!next) {
      // A missing folder when not creating yields nullptr and no error; any other failure carries
      // the full path.
      if (next.error() == std::errc::no_such_file_or_directory && !create) return nullptr;
      return std::unexpected(FolderWalkError{from.path_of(names[i]), next.error()});
    }
    names_.emplace_back(names[i]);
    chain_.push_back(std::move(*next));
  }
  // A path without folders has root_ as its parent.
  return chain_.empty() ? &root_ : &chain_.back();
}

void FolderWalk::remove_empty_folders() {
  while (!chain_.empty()) {
    const Folder& parent = chain_.size() == 1 ? root_ : chain_[chain_.size() - 2];
    // Removing a folder that still holds anything fails, which ends the walk.
    if (parent.remove_folder(names_.back())) break;
    chain_.pop_back();
    names_.pop_back();
  }
  forget();
}

void FolderWalk::forget() {
  chain_.clear();
  names_.clear();
}

}  // namespace velmarix::platform
