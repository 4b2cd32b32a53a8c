#pragma once
// The files an install that did not finish placed in a game folder. Until its
// build is installed they are recorded nowhere but in its pending record, so
// whatever goes on from there without finishing that build (an install of
// another build of the game, or an abandon that keeps the installed build)
// takes them away first: left, they would stay in the folder for good, passed
// over by every verify and by the uninstall.

#include <cstdint>

#include "content/manifest.hpp"
#include "platform/folder.hpp"

namespace velmarix::install {

// Removes, from the game folder's handle down, each file of `interrupted` that
// holds that build's content (size and hash), unless a build that keeps the
// folder (`next`, the build installed from here on, or `installed`, the build
// in place; either may be null) has a file at that path, in any letter case,
// with the same content. A file the player changed is not the build's and
// stays; so does anything a removal fails on. Folders the removals empty go
// too. Returns the number of files removed.
std::uint64_t remove_interrupted_files(const platform::Folder& game_folder, const content::Manifest& interrupted,
                                       const content::Manifest* next, const content::Manifest* installed);

}  // namespace velmarix::install
