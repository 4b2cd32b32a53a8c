#pragma once
// A recursive walk of a folder tree that never follows a link: links are
// reported as what they are, so a caller can refuse them, and a link to a
// folder is never descended into. Stateless; any number of walks may run at
// once on different threads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <system_error>

namespace velmarix::platform {

struct WalkEntry {
  enum class Kind : std::uint8_t {
    Folder,
    File,     // a regular file
    Link,     // a symbolic link, whatever it points to
    Special,  // a named pipe, a socket or a device
  };

  std::filesystem::path path;  // the root joined with the entry's names
  Kind kind = Kind::File;
  // Regular files only: the size read with the entry's own attributes.
  std::uint64_t size = 0;
  // Regular files only: someone may run it (an execute permission bit is
  // set). (Windows: never; a program there is known by its name.)
  bool executable = false;
  // Set when the entry's own attributes could not be read (it vanished, say);
  // `kind` then comes from the listing alone and `size` is 0.
  std::error_code attributes_error;
};

struct WalkFailure {
  std::filesystem::path path;  // the folder that could not be opened or listed
  std::error_code error;
};

// Calls `visit` for every entry under `root` (not for `root` itself), depth
// first, each folder before its contents, in the order the file system lists
// them; "." and ".." are skipped. `root` itself is followed when it is a link.
// The walk stops without failure as soon as `visit` returns false.
//
// With `skip_unreadable`, a folder below `root` that cannot be opened or
// listed is passed over (what was listed of it stays visited) and the walk
// goes on; only `root` itself can then fail.
std::expected<void, WalkFailure> walk_tree(const std::filesystem::path& root,
                                           const std::function<bool(const WalkEntry&)>& visit,
                                           bool skip_unreadable = false);

}  // namespace velmarix::platform
