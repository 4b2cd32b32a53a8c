#pragma once
// FileLock: an exclusive lock on a file, shared with every process of the
// user that locks the same file (flock on Linux): held from acquire until the
// object is destroyed or moved from. A process that ends, however it ends,
// lets its locks go with it, so a holder that died never blocks the others.
// Two FileLocks of one process on one file exclude each other as two
// processes' would. The object itself is not shared between threads; any
// thread may acquire and release.

#include <chrono>
#include <expected>
#include <filesystem>
#include <system_error>

namespace velmarix::platform {

class FileLock {
 public:
  // Opens `path` (creating it; its mode set to readable and writable by the
  // user alone, whatever the umask; for writing unless that is refused, as
  // a byte-range lock needs) and locks it, waiting at most `wait` for
  // a holder to let it go; then fails with std::errc::timed_out. The lock
  // file is the caller's own: a regular file of the user's own at `path` is
  // used as it is, whatever its mode (another process may hold it), and never
  // removed; an entry of another kind (a folder, a link, a pipe, a socket)
  // that is the user's own is removed and the file made in its place, under
  // a flock of the folder so that two processes never both remove it (the
  // folder must be one the user may read); one of another user's fails with
  // permission_denied and is left as it is. A lock is never taken on anything
  // but that regular file.
  static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& path,
                                                          std::chrono::milliseconds wait);
  // Locks the folder at `folder` itself (the one a link names, whichever
  // name is given), waiting as acquire does. A lock file can be removed and made again under a holder,
  // and the next process then locks the new one; a folder that holds
  // anything cannot be, so a lock on it keeps every other holder out for as
  // long as it is held. Where flock is emulated with byte-range locks (NFS),
  // which need a file open for writing, a folder cannot be locked: the error
  // is then operation_not_supported, whatever the file system said (ENOLCK,
  // ENOTSUP, EINVAL, EBADF), and any other error is one of the folder. While it is held, acquire() of a lock file of
  // the wrong kind in the folder waits for it (it clears the way under the folder's lock).
  static std::expected<FileLock, std::error_code> acquire_folder(const std::filesystem::path& folder,
                                                                 std::chrono::milliseconds wait);

  // The lock's descriptor, to hand the lock on to a program this process
  // becomes (replace_process's kept descriptors): the lock is the open
  // file's, so it stays held across the exec.
  int descriptor() const { return fd_; }
  // Takes up the lock on `path` that a process handed on as `descriptor`:
  // fails unless the descriptor is open on the file at `path` and its lock
  // is (or can be) held.
  static std::expected<FileLock, std::error_code> adopt(int descriptor, const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace velmarix::platform
