/*
 * Moves a file aside to the first free name in a numbered series (first, then first.2, first.3 and
 * so on), never overwriting one, and returns the name it used.
 */
#include "platform/set_aside.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace velmarix::platform {

std::filesystem::path set_aside_name(const std::filesystem::path& first, int n) {
  // Numbering starts at 2: n=3 turns /tmp/log into /tmp/log.3.
  if (n <= 1) return first;
  return std::filesystem::path(first.native() + "." + std::to_string(n));
}

std::expected<std::filesystem::path, std::error_code> set_aside(const std::filesystem::path& path,
                                                                const std::filesystem::path& first) {
  for (int n = 1; n <= kSetAsideCopies; ++n) {
    const std::filesystem::path name = set_aside_name(first, n);
    // The no-replace move checks the name and moves in one step, failing with EEXIST on a taken
    // name.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return name;
    int error = errno;
    if (error == EINVAL) {
      // A file system without the no-replace move: a name counts as taken
      // when anything (a dangling link too) answers to it.
      struct stat st;
      if (::lstat(name.c_str(), &st) == 0) continue;
      error = ::rename(path.c_str(), name.c_str()) == 0 ? 0 : errno;
      if (error == 0) return name;
    }
    if (error == EEXIST || error == ENOTEMPTY) continue;
    return std::unexpected(std::error_code(error, std::system_category()));
  }
  // Every name up to kSetAsideCopies was taken.
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace velmarix::platform
