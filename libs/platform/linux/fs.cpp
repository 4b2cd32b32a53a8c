#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
// The kernel's statx record, which names the mount id (glibc's own does not).
#include <linux/stat.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/last_error.hpp"

namespace velmarix::platform {
namespace {

// Empties the folder open as `dirfd` (which this call closes), never
// following a link.
std::error_code empty_folder(int dirfd) {
  DIR* dir = ::fdopendir(dirfd);
  if (dir == nullptr) {
    auto ec = last_error();
    ::close(dirfd);
    return ec;
  }
  std::error_code result;
  // Names are collected first: removing entries while reading the folder may
  // make readdir skip some.
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  if (errno != 0) result = last_error();
  const int fd = ::dirfd(dir);
  for (const auto& name : names) {
    if (result) break;
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      result = last_error();
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW: if the folder was swapped for a link since fstatat, the
      // open fails instead of descending into the link's target.
      int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        result = last_error();
        break;
      }
      result = empty_folder(child);
      if (!result && ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) result = last_error();
    } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      result = last_error();
    }
  }
  ::closedir(dir);
  return result;
}

}  // namespace

std::expected<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return EntryKind::Missing;
    return std::unexpected(last_error());
  }
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  return EntryKind::Other;
}

bool is_link(const std::filesystem::path& path) {
  auto kind = entry_kind(path);
  return kind && *kind == EntryKind::Link;
}

std::error_code rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

std::error_code sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code ec;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // A file system that cannot sync a folder keeps nothing to sync there.
    if (errno != EINVAL && errno != ENOTSUP) ec = last_error();
    break;
  }
  ::close(fd);
  return ec;
}

std::expected<std::uint64_t, std::error_code> volume_id(const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &info) != 0) return std::unexpected(last_error());
  // Two mounts of one file system (a bind mount, a container's volume)
  // share a device, yet a rename between them fails as between two disks:
  // the mount tells them apart. A kernel before 5.8 gives none, and the
  // device stands for the mount there.
  if ((info.stx_mask & STATX_MNT_ID) != 0) return info.stx_mnt_id;
  return (std::uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor;
}

std::expected<std::uint64_t, std::error_code> free_space(const std::filesystem::path& path) {
  struct statvfs st;
  for (;;) {
    if (::statvfs(path.c_str(), &st) == 0) break;
    if (errno != EINTR) return std::unexpected(last_error());
  }
  // f_bavail, not f_bfree: blocks reserved for the superuser are not ours.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

std::expected<bool, std::error_code> on_read_only_volume(const std::filesystem::path& path) {
  struct statvfs st;
  for (;;) {
    if (::statvfs(path.c_str(), &st) == 0) break;
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return (st.f_flag & ST_RDONLY) != 0;
}

std::expected<Drive, std::error_code> drive_of(const std::filesystem::path& path) {
  struct statvfs st;
  for (;;) {
    if (::statvfs(path.c_str(), &st) == 0) break;
    if (errno != EINTR) return std::unexpected(last_error());
  }
  std::error_code ec;
  auto here = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(ec);
  auto volume = volume_id(here);
  if (!volume) return std::unexpected(volume.error());
  // Up to the last folder of the same mount: its mount point. A folder
  // above that cannot be looked at ends the walk where it is.
  while (here.has_relative_path()) {
    auto up = here.parent_path();
    if (volume_id(up) != *volume) break;
    here = std::move(up);
  }
  return Drive{std::move(here), (st.f_flag & ST_NOEXEC) == 0};
}

std::error_code remove_file(const std::filesystem::path& path) {
  // Linux deletes a read-only file like any other: only the folder's rights count.
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

std::error_code make_executable(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code ec;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ec = last_error();
  } else {
    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = mode | ((mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2);
    if (wanted != mode && ::fchmod(fd, wanted) != 0) ec = last_error();
  }
  ::close(fd);
  return ec;
}

std::error_code remove_tree(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return last_error();
  }
  if (!S_ISDIR(st.st_mode)) return remove_file(path);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return last_error();
  if (auto ec = empty_folder(fd)) return ec;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return last_error();
  return {};
}

}  // namespace velmarix::platform
