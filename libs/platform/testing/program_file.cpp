/*
 * Writes a program file under a ".writing" name with a close-on-exec descriptor, sets its mode,
 * and renames it over `path`.
 */
#include "platform/testing/program_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velmarix::platform::testing {

void write_program(const std::filesystem::path& path, std::string_view text, std::filesystem::perms perms) {
  const std::string writing = path.string() + ".writing";
  // O_TRUNC empties a file left by an earlier failed write. O_NOFOLLOW refuses a link at that
  // name.
  const int fd = ::open(writing.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    ADD_FAILURE() << "cannot create " << writing << ": " << std::strerror(errno);
    return;
  }
  bool written = true;
  for (std::size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write interrupted by a signal is retried; a write of 0 bytes ends the loop as a failure.
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  // fchmod, not the mode of open: the umask would take bits away.
  const bool moded = written && ::fchmod(fd, static_cast<mode_t>(perms)) == 0;
  // errno is saved here because close may change it.
  const int error = errno;
  ::close(fd);
  if (!moded) {
    ADD_FAILURE() << "cannot write " << writing << ": " << std::strerror(error);
    return;
  }
  // The rename replaces whatever is at `path`, so a program that is running keeps its old file.
  if (::rename(writing.c_str(), path.c_str()) != 0) {
    ADD_FAILURE() << "cannot rename " << writing << " to " << path << ": " << std::strerror(errno);
  }
}

}  // namespace velmarix::platform::testing
