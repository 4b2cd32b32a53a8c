/*
 * Wraps an open folder descriptor and performs each entry operation relative to it with the *at
 * calls, so a checked single name never reaches outside the folder and a link at the name is not
 * followed. Methods that take a name first check it with is_entry_name; most then report the step
 * to an optional process-wide hook before calling the kernel. A second process-wide setting, the
 * marks layer, makes folders below a root act as if execute bits were fixed: info reports them
 * set, and change_mode skips or refuses changes to them. Moves that must not replace fall back
 * from a no-replace rename to a hard link, then to a copy.
 */
#include "platform/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <functional>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/linux/last_error.hpp"
#include "platform/mutex.hpp"

namespace velmarix::platform {
namespace {

std::error_code invalid_name() { return std::make_error_code(std::errc::invalid_argument); }

// One entry name: a '/' or a dot name would let the step leave the folder.
bool is_entry_name(std::string_view name) {
  // A NUL would end the string early in the C calls, so "a\0b" would act on "a".
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// hook_set lets step skip the mutex when no hook is set; in_hook stops the hook's own Folder calls
// on this thread from reaching the hook again.
std::atomic<bool> hook_set{false};
Mutex hook_mutex;
std::shared_ptr<const FolderStepHook> hook GUARDED_BY(hook_mutex);
thread_local bool in_hook = false;

// Copies the shared pointer under the lock and calls outside it, so set_folder_step_hook can
// replace the hook meanwhile while the copy keeps the old function alive until the call returns.
void step(std::string_view name_of_step, const Folder& folder, std::string_view name) {
  if (!hook_set.load(std::memory_order_acquire) || in_hook) return;
  std::shared_ptr<const FolderStepHook> current;
  {
    MutexLock lock(hook_mutex);
    current = hook;
  }
  if (!current || !*current) return;
  in_hook = true;
  (*current)(name_of_step, folder, name);
  in_hook = false;
}

// Mirrors marks_layer != Kept so marks_layer_of can answer Kept without taking the lock.
std::atomic<bool> marks_layer_set{false};
Mutex marks_layer_mutex;
std::filesystem::path marks_layer_root GUARDED_BY(marks_layer_mutex);
MarksLayer marks_layer GUARDED_BY(marks_layer_mutex) = MarksLayer::Kept;

// The test layer over `path`: Kept unless one is set and the path lies below
// its root.
MarksLayer marks_layer_of(const std::filesystem::path& path) {
  if (!marks_layer_set.load(std::memory_order_acquire)) return MarksLayer::Kept;
  MutexLock lock(marks_layer_mutex);
  // Compares whole path components: root /tmp/x matches /tmp/x/a, but not /tmp/xy ("x" differs
  // from "xy") or /tmp (the path ends first, so root_end is not at the end).
  auto [root_end, path_it] = std::mismatch(marks_layer_root.begin(), marks_layer_root.end(), path.begin(), path.end());
  return root_end == marks_layer_root.end() ? marks_layer : MarksLayer::Kept;
}

EntryKind kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISREG(mode)) return EntryKind::File;
  return EntryKind::Other;
}

// st_blocks counts 512-byte units; the mode keeps setuid, setgid and sticky with the permissions;
// an mtime before the epoch leaves mtime_ns at its default, and 2 s 5 ns gives 2000000005.
FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.kind = kind_of(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512u;
  info.executable = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  info.mode = static_cast<unsigned>(st.st_mode & 07777);
  if (st.st_mtim.tv_sec >= 0) {
    info.mtime_ns =
        static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  }
  return info;
}

EntryId id_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Unlike info_of, a time before the epoch becomes 0 here rather than staying at a default.
EntryState state_of_stat(const struct stat& st) {
  auto ns = [](const timespec& t) {
    return t.tv_sec < 0 ? 0
                        : static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
  };
  EntryState state;
  state.id = id_of(st);
  state.size = static_cast<std::uint64_t>(st.st_size);
  state.mtime_ns = ns(st.st_mtim);
  state.ctime_ns = ns(st.st_ctim);
  return state;
}

// The name is copied because a string_view need not end in NUL; O_NOFOLLOW makes a link at the
// name fail rather than be followed, O_CLOEXEC keeps the descriptor out of exec'd children, and
// EINTR retries.
std::expected<int, std::error_code> openat_retry(int dirfd, std::string_view name, int flags, mode_t mode = 0666) {
  const std::string n(name);
  for (;;) {
    const int fd = ::openat(dirfd, n.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// A file handle that must not be a folder: a folder opens for reading on Linux.
std::expected<int, std::error_code> open_file_fd(int dirfd, std::string_view name, int flags, mode_t mode = 0666) {
  auto fd = openat_retry(dirfd, name, flags, mode);
  if (!fd) return fd;
  struct stat st;
  // Only a successful fstat that shows a folder rejects the descriptor, which is closed first.
  if (::fstat(*fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(*fd);
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  return fd;
}

// No other name (a file already removed has none) and the user's own.
bool unshared(const struct stat& st) { return st.st_nlink <= 1 && st.st_uid == ::geteuid(); }

}  // namespace

// Root and layer change under the same lock that marks_layer_of reads them with; setting Kept
// clears the flag.
void set_marks_layer(std::filesystem::path root, MarksLayer layer) {
  MutexLock lock(marks_layer_mutex);
  marks_layer_root = std::move(root);
  marks_layer = layer;
  marks_layer_set.store(layer != MarksLayer::Kept, std::memory_order_release);
}

// An empty function stores nullptr, so step never meets an empty stored hook.
void set_folder_step_hook(FolderStepHook h) {
  MutexLock lock(hook_mutex);
  hook = h ? std::make_shared<const FolderStepHook>(std::move(h)) : nullptr;
  hook_set.store(hook != nullptr, std::memory_order_release);
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

// The moved-from object gets -1, so its destructor closes nothing.
Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

// The self check matters: without it the descriptor would be closed and then kept.
Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

// Unlike entry opens this takes a whole path and follows links in it; O_DIRECTORY makes a
// non-folder fail with ENOTDIR.
std::expected<Folder, std::error_code> Folder::open(const std::filesystem::path& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return Folder(fd, path);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// Used for the child's stored path and display; calls act on fd_, not on this path.
std::filesystem::path Folder::path_of(std::string_view name) const { return path_ / std::filesystem::path(name); }

std::expected<Folder, std::error_code> Folder::open_folder(std::string_view name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  step("open_folder", *this, name);
  auto fd = openat_retry(fd_, name, O_RDONLY | O_DIRECTORY);
  if (!fd) {
    // O_DIRECTORY with O_NOFOLLOW reports a link as "not a folder" on some
    // kernels; the caller needs to tell a link from a file.
    if (fd.error() == std::errc::not_a_directory) {
      struct stat st;
      if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
      }
    }
    return std::unexpected(fd.error());
  }
  // The child's path is this path plus the name, so marks_layer_of sees it below the same root.
  return Folder(*fd, path_of(name));
}

std::expected<Folder, std::error_code> Folder::create_folder(std::string_view name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  step("create_folder", *this, name);
  // mkdirat never follows a link at the name: an existing entry of any kind
  // gives EEXIST, and the open below judges what it is.
  if (::mkdirat(fd_, std::string(name).c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(last_error());
  // open_folder reports a link as too_many_symbolic_link_levels and a file as not_a_directory, and
  // reports its own "open_folder" step to the hook.
  return open_folder(name);
}

// A missing entry is not an error here: it returns a default FileInfo.
std::expected<FileInfo, std::error_code> Folder::info(std::string_view name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  step("info", *this, name);
  struct stat st;
  if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return FileInfo{};
    return std::unexpected(last_error());
  }
  FileInfo info = info_of(st);
  // Under a layer other than Kept, files and folders show all three execute bits, matching the
  // 0755 that change_mode assumes.
  if ((info.kind == EntryKind::File || info.kind == EntryKind::Folder) && marks_layer_of(path_) != MarksLayer::Kept) {
    info.executable = true;
    info.mode |= S_IXUSR | S_IXGRP | S_IXOTH;
  }
  return info;
}

// Unlike state_of this reports no step, and a missing entry is an error.
std::expected<EntryId, std::error_code> Folder::entry_id(std::string_view name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  struct stat st;
  if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
  return id_of(st);
}

// Describes the entry itself (a link, not its target): its kind plus device, inode, size, mtime
// and ctime.
std::expected<Folder::NamedState, std::error_code> Folder::state_of(std::string_view name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  step("state_of", *this, name);
  struct stat st;
  if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
  return NamedState{kind_of(st.st_mode), state_of_stat(st)};
}

// Reads the folder through its descriptor, so the answer holds even after the folder is renamed.
std::expected<EntryId, std::error_code> Folder::id() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return std::unexpected(last_error());
  return id_of(st);
}

// Uses openat_retry, not open_file_fd, so a folder at the name opens too.
std::expected<File, std::error_code> Folder::open_read(std::string_view name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  step("open_read", *this, name);
  // O_NONBLOCK only matters for a pipe or a device: a regular file reads the
  // same with it.
  auto fd = openat_retry(fd_, name, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  return File(*fd);
}

// Refuses a file that has other names or belongs to another user; the File built first owns the
// descriptor, so each early return closes it.
std::expected<File, std::error_code> Folder::open_write(std::string_view name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  step("open_write", *this, name);
  auto fd = open_file_fd(fd_, name, O_RDWR);
  if (!fd) return std::unexpected(fd.error());
  File file(*fd);
  struct stat st;
  if (::fstat(*fd, &st) != 0) return std::unexpected(last_error());
  if (st.st_nlink > 1) return std::unexpected(std::make_error_code(std::errc::too_many_links));
  if (st.st_uid != ::geteuid()) return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
  return file;
}

// O_EXCL fails with EEXIST for any existing entry, a dangling link included; owner_only gives
// 0600, else 0666, both reduced by the umask.
std::expected<File, std::error_code> Folder::create_new(std::string_view name, bool owner_only) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  step("create_new", *this, name);
  auto fd = openat_retry(fd_, name, O_WRONLY | O_CREAT | O_EXCL, owner_only ? 0600 : 0666);
  if (!fd) return std::unexpected(fd.error());
  return File(*fd);
}

// Only a missing name gives nullopt; a folder is is_a_directory, a pipe or device not_supported,
// and max_bytes is handed to read_to_end.
std::expected<std::optional<std::string>, std::error_code> Folder::read_small_file(std::string_view name,
                                                                                   std::uint64_t max_bytes) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  step("read_small_file", *this, name);
  auto fd = openat_retry(fd_, name, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    if (fd.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(fd.error());
  }
  File file(*fd);
  auto kind = file.kind();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == EntryKind::Folder) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (*kind != EntryKind::File) return std::unexpected(std::make_error_code(std::errc::not_supported));
  auto bytes = file.read_to_end(max_bytes);
  if (!bytes) return std::unexpected(bytes.error());
  return std::move(*bytes);
}

// renameat replaces an existing target; the hook sees the destination folder and name.
std::error_code Folder::rename(std::string_view name, const Folder& to, std::string_view to_name) const {
  if (!is_entry_name(name) || !is_entry_name(to_name)) return invalid_name();
  step("rename", to, to_name);
  if (::renameat(fd_, std::string(name).c_str(), to.fd_, std::string(to_name).c_str()) != 0) return last_error();
  return {};
}

namespace {

// Without hard links either (a FUSE exFAT drive): the new name is created
// exclusively, which is refused as the link would be when the name is taken,
// and the content copied into it and flushed. Unlike a move, a reader can
// meet the new file before it is whole, and a crash can leave it so; the
// source stays for the caller to remove. A failed copy removes the new name.
std::error_code copy_to_new(int from_dir, const std::string& from, int to_dir, const std::string& target) {
  // The unique_ptrs close both descriptors on every return; the new file takes the source's
  // permission bits (after the umask), short writes loop until the chunk is written, and fdatasync
  // flushes the data before success.
  auto source = openat_retry(from_dir, from, O_RDONLY);
  if (!source) return source.error();
  const std::unique_ptr<int, void (*)(int*)> in(&*source, [](int* fd) { ::close(*fd); });
  struct stat st;
  if (::fstat(*source, &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::not_supported);
  auto made = openat_retry(to_dir, target, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 0777);
  if (!made) return made.error();
  const std::unique_ptr<int, void (*)(int*)> out(&*made, [](int* fd) { ::close(*fd); });
  const auto fail = [&](std::error_code ec) {
    (void)::unlinkat(to_dir, target.c_str(), 0);
    return ec;
  };
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t got = ::read(*source, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(last_error());
    if (got == 0) break;
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = ::write(*made, buffer.data() + put, static_cast<std::size_t>(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(last_error());
      put += n;
    }
  }
  if (::fdatasync(*made) != 0) return fail(last_error());
  return {};
}

}  // namespace

// Order: a no-replace rename; EINVAL or ENOSYS means it is unsupported, so link then unlink; link
// errors that mean no hard links lead to a copy. A taken name fails at each stage with its own
// error. If the final unlink fails, both names remain.
std::error_code Folder::rename_new(std::string_view name, const Folder& to, std::string_view to_name) const {
  if (!is_entry_name(name) || !is_entry_name(to_name)) return invalid_name();
  step("rename_new", to, to_name);
  const std::string from(name);
  const std::string target(to_name);
  if (::renameat2(fd_, from.c_str(), to.fd_, target.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // A file system without the no-replace move: a hard link is refused just
  // as atomically when the name is taken, and the old name then goes.
  if (::linkat(fd_, from.c_str(), to.fd_, target.c_str(), 0) != 0) {
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) return last_error();
    if (auto copied = copy_to_new(fd_, from, to.fd_, target)) return copied;
  }
  if (::unlinkat(fd_, from.c_str(), 0) != 0) return last_error();
  return {};
}

std::error_code Folder::remove_file(std::string_view name) const {
  if (!is_entry_name(name)) return invalid_name();
  step("remove_file", *this, name);
  // Linux deletes a read-only file like any other: only the folder's rights count.
  if (::unlinkat(fd_, std::string(name).c_str(), 0) != 0) return last_error();
  return {};
}

std::error_code Folder::remove_folder(std::string_view name) const {
  if (!is_entry_name(name)) return invalid_name();
  step("remove_folder", *this, name);
  if (::unlinkat(fd_, std::string(name).c_str(), AT_REMOVEDIR) != 0) return last_error();
  return {};
}

// Depth first, stopping at the first error; an entry already gone at either end counts as removed.
// The child Folder closes at the end of its block, before remove_folder. Recursion goes as deep as
// the tree.
std::error_code Folder::remove_tree(std::string_view name) const {
  if (!is_entry_name(name)) return invalid_name();
  struct stat st;
  if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return last_error();
  }
  if (!S_ISDIR(st.st_mode)) {
    auto ec = remove_file(name);
    return ec == std::errc::no_such_file_or_directory ? std::error_code{} : ec;
  }
  {
    // A folder swapped for a link since fstatat fails to open here instead
    // of being descended into.
    auto child = open_folder(name);
    if (!child) return child.error();
    auto names = child->list();
    if (!names) return names.error();
    for (const auto& entry : *names) {
      if (auto ec = child->remove_tree(entry.name)) return ec;
    }
  }
  auto ec = remove_folder(name);
  return ec == std::errc::no_such_file_or_directory ? std::error_code{} : ec;
}

// Changes go through a descriptor opened without following links, so fchmod hits what was opened.
// Under RefusesChanges only a change of execute bits from 0755 fails: make_executable passes,
// clear_executable (0644) does not. Any other non-Kept layer returns success without changing
// anything.
std::error_code Folder::change_mode(std::string_view name, std::string_view step_name,
                                    const std::function<unsigned(unsigned)>& wanted_of) const {
  if (!is_entry_name(name)) return invalid_name();
  step(step_name, *this, name);
  auto fd = openat_retry(fd_, name, O_RDONLY | O_NONBLOCK);
  if (!fd) return fd.error();
  if (const MarksLayer layer = marks_layer_of(path_); layer != MarksLayer::Kept) {
    ::close(*fd);
    // Every file shows 0755 to the layer that refuses: a change of its
    // execute bits is one the file system cannot keep.
    constexpr unsigned shown = 0755;
    constexpr unsigned exec = S_IXUSR | S_IXGRP | S_IXOTH;
    if (layer == MarksLayer::RefusesChanges && (wanted_of(shown) & exec) != (shown & exec)) {
      return std::make_error_code(std::errc::operation_not_permitted);
    }
    return {};
  }
  std::error_code ec;
  struct stat st;
  if (::fstat(*fd, &st) != 0) {
    ec = last_error();
  } else {
    const mode_t mode = st.st_mode & 07777;
    const auto wanted = static_cast<mode_t>(wanted_of(mode));
    if (wanted != mode && ::fchmod(*fd, wanted) != 0) ec = last_error();
  }
  ::close(*fd);
  return ec;
}

// Each read bit shifted right by two is the matching execute bit: 0644 gives 0444 >> 2 = 0111, so
// 0755; 0600 gives 0700.
std::error_code Folder::make_executable(std::string_view name) const {
  return change_mode(name, "make_executable",
                     [](unsigned mode) { return mode | ((mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2); });
}

std::error_code Folder::clear_executable(std::string_view name) const {
  return change_mode(name, "clear_executable",
                     [](unsigned mode) { return mode & ~static_cast<unsigned>(S_IXUSR | S_IXGRP | S_IXOTH); });
}

// The current mode is ignored, and only the 0777 bits of the given mode are kept, so setuid and
// the like are cleared.
std::error_code Folder::set_mode(std::string_view name, unsigned mode) const {
  return change_mode(name, "set_mode", [mode](unsigned) { return mode & 0777u; });
}

// Creates the scratch name with 0666 and reads back the mode it got, e.g. 0644 under umask 022;
// removal failure is reported only when the mode was read.
std::expected<unsigned, std::error_code> Folder::new_file_mode(std::string_view scratch) const {
  if (!is_entry_name(scratch)) return std::unexpected(invalid_name());
  const std::string name(scratch);
  // Left by a look that did not end: nothing of anyone else's.
  if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(last_error());
  auto fd = openat_retry(fd_, name, O_RDWR | O_CREAT | O_EXCL, 0666);
  if (!fd) return std::unexpected(fd.error());
  struct stat st;
  std::expected<unsigned, std::error_code> mode = std::unexpected(std::error_code());
  if (::fstat(*fd, &st) == 0) {
    mode = static_cast<unsigned>(st.st_mode & 0777);
  } else {
    mode = std::unexpected(last_error());
  }
  ::close(*fd);
  if (::unlinkat(fd_, name.c_str(), 0) != 0 && mode) mode = std::unexpected(last_error());
  return mode;
}

// Under a layer other than Kept this answers false without touching bits; a refused fchmod counts
// as not kept rather than as an error.
std::expected<bool, std::error_code> Folder::keeps_execute_marks(std::string_view scratch) const {
  if (!is_entry_name(scratch)) return std::unexpected(invalid_name());
  const std::string name(scratch);
  // Left by a probe that did not end: nothing of anyone else's.
  if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(last_error());
  auto fd = openat_retry(fd_, name, O_RDWR | O_CREAT | O_EXCL, 0644);
  if (!fd) return std::unexpected(fd.error());
  constexpr mode_t exec = S_IXUSR | S_IXGRP | S_IXOTH;
  // Marks are kept when setting one shows it and clearing it shows none.
  auto shows = [&](mode_t mode, bool wanted) -> std::expected<bool, std::error_code> {
    if (::fchmod(*fd, mode) != 0) return false;
    struct stat st;
    if (::fstat(*fd, &st) != 0) return std::unexpected(last_error());
    return ((st.st_mode & exec) != 0) == wanted;
  };
  std::expected<bool, std::error_code> kept = marks_layer_of(path_) == MarksLayer::Kept;
  if (*kept) kept = shows(0755, true);
  if (kept && *kept) kept = shows(0644, false);
  ::close(*fd);
  if (::unlinkat(fd_, name.c_str(), 0) != 0 && kept) kept = std::unexpected(last_error());
  return kept;
}

// Names come in readdir order, without "." and ".."; d_type may be DT_UNKNOWN on some file
// systems, which costs an fstatat per entry.
std::expected<std::vector<FolderEntry>, std::error_code> Folder::list() const {
  // fdopendir takes the descriptor over; a duplicate keeps this handle open.
  const int dup = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return std::unexpected(last_error());
  DIR* dir = ::fdopendir(dup);
  if (dir == nullptr) {
    auto ec = last_error();
    ::close(dup);
    return std::unexpected(ec);
  }
  std::vector<FolderEntry> out;
  std::error_code ec;
  for (;;) {
    // readdir returns null both at the end and on error; only a cleared errno tells them apart.
    errno = 0;
    dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) ec = last_error();
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    FolderEntry entry{e->d_name, EntryKind::Other};
    switch (e->d_type) {
      case DT_REG:
        entry.kind = EntryKind::File;
        break;
      case DT_DIR:
        entry.kind = EntryKind::Folder;
        break;
      case DT_LNK:
        entry.kind = EntryKind::Link;
        break;
      case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(fd_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          entry.kind = kind_of(st.st_mode);
        } else if (errno == ENOENT) {
          continue;  // gone since the listing
        } else {
          ec = last_error();
        }
        break;
      }
      default:
        break;
    }
    if (ec) break;
    out.push_back(std::move(entry));
  }
  ::closedir(dir);
  if (ec) return std::unexpected(ec);
  return out;
}

// An fsync on the folder descriptor makes entry changes such as creates and renames durable;
// EINVAL or ENOTSUP counts as success.
std::error_code Folder::sync() const {
  // Also a step the hook sees ("sync", with an empty name): tests check when
  // an install makes its folders durable.
  step("sync", *this, {});
  while (::fsync(fd_) != 0) {
    if (errno == EINTR) continue;
    // A file system that cannot sync a folder keeps nothing to sync there.
    if (errno != EINVAL && errno != ENOTSUP) return last_error();
    break;
  }
  return {};
}

// Identity is the pair of device and inode, so two handles name the same entry when both match.
std::expected<EntryId, std::error_code> entry_id(const File& file) {
  struct stat st;
  if (::fstat(file.fd_, &st) != 0) return std::unexpected(last_error());
  return id_of(st);
}

std::expected<EntryState, std::error_code> entry_state(const File& file) {
  struct stat st;
  if (::fstat(file.fd_, &st) != 0) return std::unexpected(last_error());
  return state_of_stat(st);
}

// The same test open_write applies: one link at most and owned by the effective user.
std::expected<bool, std::error_code> is_unshared(const File& file) {
  struct stat st;
  if (::fstat(file.fd_, &st) != 0) return std::unexpected(last_error());
  return unshared(st);
}

}  // namespace velmarix::platform
