#pragma once
// FolderWalk: the folders of build paths inside a game folder, opened from the
// game folder's handle down one name at a time without following a link. A
// process that swaps a folder on the way for a link while an install works
// cannot send a file, a removal or a mode change outside the game folder: the
// link fails the step ("goes through a link or a junction").
//
// The walk keeps the chain of folders of the last path it opened, so the
// files of one folder cost one walk; a handle keeps naming the folder it
// opened even when that folder is moved meanwhile.
//
// Thread safety: one FolderWalk belongs to one thread; the root Folder it
// borrows must outlive it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content/error.hpp"
#include "platform/folder.hpp"

namespace velmarix::content {

class FolderWalk {
 public:
  explicit FolderWalk(const platform::Folder& root) : root_(root) {}

  // The folder holding the last name of `build_path` (the root for a path
  // without '/'). With `create`, missing folders are made; without it a
  // missing folder gives nullptr. A link on the way gives InvalidPath "goes
  // through a link or a junction", a file "a parent is not a folder".
  Result<const platform::Folder*> parent_of(std::string_view build_path, bool create);

  // Removes the folders of the last path opened, deepest first, while they
  // are empty; stops at the first that is not (or cannot be removed) and
  // never removes the root. The chain is forgotten.
  void remove_empty_folders();

  // Forgets the chain, for a caller that changed the tree under it.
  void forget();

  // The last name of a build path.
  static std::string_view leaf(std::string_view build_path);

 private:
  const platform::Folder& root_;
  std::vector<std::string> names_;        // the folders' names, root first
  std::vector<platform::Folder> chain_;   // chain_[i] is names_[0..i]
};

}  // namespace velmarix::content
