#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/fs.hpp"
#include "platform/linux/last_error.hpp"

namespace velmarix::platform {
namespace {

// Where flock is emulated with a byte-range lock (NFS), an exclusive lock
// needs a file open for writing; flock itself asks no more than an open
// file. The lock file is opened for writing unless that is refused: a lock
// file a umask left without the owner's write bit, or one on a read-only
// mount, is still locked, read-only.
bool writing_refused(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == EISDIR || error == ETXTBSY;
}

// The lock file opened: a regular file of the user's own, for writing where
// allowed (above); its mode is then set as it should be, whatever the umask
// made it. Not blocking, so that a pipe at the path is opened (and then
// refused) without waiting for a writer; a link is never followed.
std::expected<int, std::error_code> open_own_file(const std::filesystem::path& path) {
  constexpr int kFlags = O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = ::open(path.c_str(), O_RDWR | kFlags, 0600);
  if (fd < 0 && writing_refused(errno)) fd = ::open(path.c_str(), O_RDONLY | kFlags, 0600);
  if (fd < 0) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
    // A file with other names is also whatever those names stand for: its
    // mode is not the lock's to set.
    if ((info.st_mode & 07777) == 0600 || info.st_nlink > 1 || ::fchmod(fd, 0600) == 0) return fd;
    const auto error = last_error();
    ::close(fd);
    return std::unexpected(error);
  }
  ::close(fd);
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// Takes the flock of `fd`, polling until `deadline`: a blocking flock would
// wait with no bound but a signal.
std::error_code lock_exclusive(int fd, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return last_error();
    if (std::chrono::steady_clock::now() >= deadline) return std::make_error_code(std::errc::timed_out);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return {};
}

// Makes way for the lock file at `path`. A regular file of the user's own
// stays, whatever its mode: another process may hold its lock, and a lock
// on a file put in its place would keep that process from nobody. One the
// user may not even read (made under a umask of 0777 and not yet given its
// mode) is given it. Any other entry of the user's own is removed; another
// user's is not touched.
//
// The look and the removal are one step under a lock of the folder itself:
// two processes clearing the same entry would otherwise both see it, and the
// later removal could take the lock file the earlier one has made and locked
// since. Whoever comes second sees the entry gone or the lock file in place.
std::error_code clear_the_way(const std::filesystem::path& path, std::error_code why,
                              std::chrono::steady_clock::time_point deadline) {
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return why;  // a folder on the way is missing (or not a folder)
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{folder};
  if (auto locked = lock_exclusive(folder, deadline)) return locked;
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) return {};  // gone meanwhile: opened again
  if (entry.st_uid != ::geteuid()) return std::make_error_code(std::errc::permission_denied);
  if (S_ISREG(entry.st_mode)) {
    // Became one since the open (another process cleared the way): opened
    // again, and should that fail as well, the open's error stands.
    if (why != std::errc::permission_denied) return {};
    if (entry.st_nlink > 1) return why;
    return ::fchmodat(AT_FDCWD, path.c_str(), 0600, AT_SYMLINK_NOFOLLOW) == 0 ? std::error_code{} : last_error();
  }
  return S_ISDIR(entry.st_mode) ? remove_tree(path) : remove_file(path);
}

// Whether the open file is still the one at `path`: whoever removed or
// replaced it meanwhile locks another file, and the lock would keep nobody out.
bool still_at(int fd, const std::filesystem::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

std::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& path,
                                                           std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool cleared = false;
  for (;;) {
    auto fd = open_own_file(path);
    if (!fd) {
      // One entry of the wrong kind is replaced (or an unreadable lock file
      // given its mode); should another stand there again, something keeps
      // putting it back, and the lock fails.
      if (cleared) return std::unexpected(fd.error());
      if (auto removed = clear_the_way(path, fd.error(), deadline)) return std::unexpected(removed);
      cleared = true;
      continue;
    }
    FileLock lock(*fd);
    if (auto locked = lock_exclusive(*fd, deadline)) return std::unexpected(locked);
    if (still_at(*fd, path)) return lock;
    // Opened again, as it is named now.
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(std::make_error_code(std::errc::timed_out));
  }
}

std::expected<FileLock, std::error_code> FileLock::acquire_folder(const std::filesystem::path& folder,
                                                                  std::chrono::milliseconds wait) {
  // The folder a link names is the one locked: whoever names it directly
  // must meet the same lock.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  FileLock lock(fd);
  if (auto locked = lock_exclusive(fd, std::chrono::steady_clock::now() + wait)) {
    // What a file system says when its locks cannot be had on a folder: NFS
    // emulates flock with a byte-range lock, which needs a file open for
    // writing (EBADF) or a lock manager (ENOLCK); some FUSE file systems
    // take no locks at all.
    const int error = locked.category() == std::system_category() ? locked.value() : 0;
    if (error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL || error == EBADF) {
      return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
    }
    return std::unexpected(locked);
  }
  return lock;
}

std::expected<FileLock, std::error_code> FileLock::adopt(int descriptor, const std::filesystem::path& path) {
  if (descriptor < 0 || ::fcntl(descriptor, F_GETFD) < 0)
    return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  FileLock lock(descriptor);
  (void)::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  // A lock this open file holds already is taken again at once; one it does
  // not hold is taken only when free.
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) return std::unexpected(last_error());
  if (!still_at(descriptor, path)) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Closing the only descriptor of the open file releases its lock.
FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velmarix::platform
