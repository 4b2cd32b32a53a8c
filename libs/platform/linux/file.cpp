#include "platform/file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <utility>

#include "platform/linux/last_error.hpp"

namespace velmarix::platform {
namespace {

std::expected<int, std::error_code> open_fd(const std::filesystem::path& path, int flags, mode_t mode = 0666) {
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) {
      // A folder opens for reading on Linux; callers expect a file.
      struct stat st;
      if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
      }
      return fd;
    }
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

class WriteZeroCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "velmarix.write"; }
  std::string message(int) const override { return "write zero"; }
};

}  // namespace

std::error_code write_zero_error() {
  static const WriteZeroCategory category;
  return {1, category};
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::expected<File, std::error_code> File::open_read(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  return File(*fd);
}

std::expected<File, std::error_code> File::create_write(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return std::unexpected(fd.error());
  return File(*fd);
}

std::expected<File, std::error_code> File::create_new(const std::filesystem::path& path, bool owner_only) {
  auto fd = open_fd(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, owner_only ? 0600 : 0666);
  if (!fd) return std::unexpected(fd.error());
  return File(*fd);
}

std::expected<File, std::error_code> File::open_read_write(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDWR | O_CREAT);
  if (!fd) return std::unexpected(fd.error());
  return File(*fd);
}

std::expected<File, std::error_code> File::open_write_existing(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_WRONLY | O_NOFOLLOW);
  if (!fd) return std::unexpected(fd.error());
  return File(*fd);
}

std::expected<File, std::error_code> File::open_read_no_follow(const std::filesystem::path& path) {
  for (;;) {
    // O_NONBLOCK only matters for a pipe or a device: a regular file reads
    // the same with it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) return File(fd);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<EntryKind, std::error_code> File::kind() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return std::unexpected(last_error());
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

std::expected<std::size_t, std::error_code> File::read(std::span<std::byte> out) {
  for (;;) {
    ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<std::string, std::error_code> File::read_to_end(std::uint64_t max_bytes) {
  const auto too_large = std::make_error_code(std::errc::file_too_large);
  // The length first: a huge or sparse file is refused before a byte of it is
  // taken in.
  auto length = size();
  if (!length) return std::unexpected(length.error());
  if (*length > max_bytes) return std::unexpected(too_large);
  std::string bytes;
  // Room for all of it at once only under a cap: without one, the length of
  // a sparse file is no measure of the memory worth setting aside.
  if (max_bytes != kNoSizeCap) bytes.reserve(static_cast<std::size_t>(*length));
  std::byte buffer[16384];
  for (;;) {
    // One byte past the cap is asked for at most: enough to tell a file that
    // grew past it since its length was read.
    const std::uint64_t left = max_bytes - bytes.size();
    const std::size_t want = left < sizeof buffer ? static_cast<std::size_t>(left) + 1 : sizeof buffer;
    auto n = read(std::span(buffer, want));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (*n > left) return std::unexpected(too_large);
    bytes.append(reinterpret_cast<const char*>(buffer), *n);
  }
  return bytes;
}

std::error_code File::write_all(std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return write_zero_error();  // the system took nothing
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::size_t, std::error_code> File::read_at(std::uint64_t offset, std::span<std::byte> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::error_code File::write_at(std::uint64_t offset, std::span<const std::byte> bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return write_zero_error();
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code File::write_pieces_at(std::uint64_t offset, std::span<const std::span<const std::byte>> pieces) const {
  std::vector<iovec> vec;
  vec.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
  std::size_t next = 0;  // the first piece not yet in `vec`
  while (next < pieces.size() || !vec.empty()) {
    while (next < pieces.size() && vec.size() < IOV_MAX) {
      const auto piece = pieces[next++];
      if (!piece.empty()) vec.push_back({const_cast<std::byte*>(piece.data()), piece.size()});
    }
    if (vec.empty()) break;
    ssize_t n = ::pwritev(fd_, vec.data(), static_cast<int>(vec.size()), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return write_zero_error();
    offset += static_cast<std::uint64_t>(n);
    // Drops what was written: whole pieces, then the written start of the next.
    auto left = static_cast<std::size_t>(n);
    std::size_t whole = 0;
    while (whole < vec.size() && left >= vec[whole].iov_len) left -= vec[whole++].iov_len;
    vec.erase(vec.begin(), vec.begin() + static_cast<std::ptrdiff_t>(whole));
    if (left > 0) {
      vec.front().iov_base = static_cast<std::byte*>(vec.front().iov_base) + left;
      vec.front().iov_len -= left;
    }
  }
  return {};
}

std::expected<std::uint64_t, std::error_code> File::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(st.st_size);
}

std::error_code File::set_size(std::uint64_t size) const {
  while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

std::error_code File::flush_data() const {
  while (::fdatasync(fd_) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

std::error_code File::close() {
  if (fd_ < 0) return {};
  int fd = std::exchange(fd_, -1);
  // The descriptor is gone even when close reports an error; never retry it.
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

std::expected<std::optional<std::string>, std::error_code> read_small_file(const std::filesystem::path& path,
                                                                           std::uint64_t max_bytes) {
  // O_NONBLOCK: opening a named pipe would otherwise wait for a writer.
  auto fd = open_fd(path, O_RDONLY | O_NONBLOCK);
  std::expected<File, std::error_code> file =
      fd ? std::expected<File, std::error_code>(File(*fd)) : std::unexpected(fd.error());
  if (!file) {
    // A file standing where a folder on the way should be means the file
    // cannot exist either.
    if (file.error() == std::errc::no_such_file_or_directory || file.error() == std::errc::not_a_directory) {
      return std::nullopt;
    }
    return std::unexpected(file.error());
  }
  auto kind = file->kind();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != EntryKind::File) return std::unexpected(std::make_error_code(std::errc::not_supported));
  auto bytes = file->read_to_end(max_bytes);
  if (!bytes) return std::unexpected(bytes.error());
  return std::move(*bytes);
}

}  // namespace velmarix::platform
