#pragma once
// FolderWalk: the folders of build paths inside a game folder, opened from the
// game folder's handle down one name at a time without following a link. A
// process that swaps a folder on the way for a link while an install works
// cannot send a file, a removal or a mode change outside the game folder: the
// link fails the step (too_many_symbolic_link_levels).
//
// The walk keeps the chain of folders of the last path it opened, so the
// files of one folder cost one walk; a handle keeps naming the folder it
// opened even when that folder is moved meanwhile. Built on Folder alone, so
// it is the same on every system.
//
// Thread safety: one FolderWalk belongs to one thread; the root Folder it
// borrows must outlive it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/folder.hpp"

namespace velmarix::platform {

// A step that failed: the folder that could not be opened or made, and why.
// A link on the way is too_many_symbolic_link_levels, a file not_a_directory.
struct FolderWalkError {
  std::filesystem::path folder;
  std::error_code error;
};

class FolderWalk {
 public:
  explicit FolderWalk(const Folder& root) : root_(root) {}

  // The folder holding the last name of `build_path` (the root for a path
  // without '/'). With `create`, missing folders are made; without it a
  // missing folder gives nullptr.
  std::expected<const Folder*, FolderWalkError> parent_of(std::string_view build_path, bool create);

  // Removes the folders of the last path opened, deepest first, while they
  // are empty; stops at the first that is not (or cannot be removed) and
  // never removes the root. The chain is forgotten.
  void remove_empty_folders();

  // Forgets the chain, for a caller that changed the tree under it.
  void forget();

  // The last name of a build path.
  static std::string_view leaf(std::string_view build_path);

 private:
  const Folder& root_;
  std::vector<std::string> names_;  // the folders' names, root first
  std::vector<Folder> chain_;       // chain_[i] is names_[0..i]
};

}  // namespace velmarix::platform
