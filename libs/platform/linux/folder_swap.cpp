#include "platform/folder_swap.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace velmarix::platform {

std::error_code exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  // glibc 2.36 has no renameat2 wrapper in every build; the system call is stable.
  if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    return {errno, std::system_category()};
  }
  return {};
}

std::error_code create_private_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return {errno, std::system_category()};
  // The umask may only take bits away; make the mode exactly what was asked.
  if (::chmod(path.c_str(), 0700) != 0) return {errno, std::system_category()};
  return {};
}

bool same_volume(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {
  }, sb{};
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev;
}

}  // namespace velmarix::platform
