#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "depot/blake3.hpp"
#include "depot/build.hpp"
#include "depot/chunker.hpp"
#include "depot/store.hpp"

namespace velmarix::depot {
namespace {

// Reads are made in pieces of this size; the chunker asks for as much as its
// buffer lacks and gets it over several reads.
constexpr std::size_t kReadSize = 1 << 20;

class ScanCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "velmarix.scan"; }
  std::string message(int ev) const override {
    switch (static_cast<ScanIoError>(ev)) {
      case ScanIoError::NotAFolder: return "not a folder";
      case ScanIoError::NotARegularFile: return "not a regular file";
    }
    return "scan error " + std::to_string(ev);
  }
  std::error_condition default_error_condition(int ev) const noexcept override {
    if (static_cast<ScanIoError>(ev) == ScanIoError::NotAFolder) {
      return std::errc::no_such_file_or_directory;
    }
    return {ev, *this};
  }
};

// A read error of the chunker, shown with the prefix the scan reports it with.
// The value is the OS error number.
class ChunkingCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "velmarix.chunking"; }
  std::string message(int ev) const override {
    return "chunking failed: " + std::system_category().message(ev);
  }
  std::error_condition default_error_condition(int ev) const noexcept override {
    return std::system_category().default_error_condition(ev);
  }
};

const ScanCategory kScanCategory;
const ChunkingCategory kChunkingCategory;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::error_code make_error_code(ScanIoError e) { return {static_cast<int>(e), kScanCategory}; }

std::error_code chunking_failed(std::error_code read_error) { return {read_error.value(), kChunkingCategory}; }

Result<ChunkedFile> chunk_file(const std::filesystem::path& path, std::atomic<std::uint64_t>& bytes_read,
                               const std::atomic<bool>* cancel) {
  // O_NONBLOCK makes opening a named pipe return at once instead of waiting
  // for a writer; the type check below then refuses it before any read. It
  // changes nothing for a regular file. O_NOFOLLOW refuses a link that took a
  // file's place after the walk.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(last_io_error(path));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_io_error(path));
  if (!S_ISREG(st.st_mode)) return std::unexpected(io_error(path, ScanIoError::NotARegularFile));

  static const FastCdc cdc = *FastCdc::create(kBuildChunking);
  StreamChunker chunker(cdc, [&](std::span<std::byte> into) -> std::expected<std::size_t, std::error_code> {
    for (;;) {
      ssize_t got = ::read(fd.get(), into.data(), std::min(into.size(), kReadSize));
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
    }
  });

  Blake3Hasher whole;
  ChunkedFile out;
  for (;;) {
    auto next = chunker.next();
    if (next && !*next) break;
    if (cancel != nullptr && cancel->load()) return std::unexpected(DepotError::Cancelled{});
    if (!next) return std::unexpected(io_error(path, chunking_failed(next.error())));

    const std::span<const std::byte> data = (*next)->data;
    whole.update(data);
    std::string hash = blake3_hex(data);
    auto stored = compress_chunk(data);
    if (!stored) return std::unexpected(std::move(stored.error()));
    bytes_read.fetch_add(data.size());
    out.chunks.push_back({std::move(hash), data.size(), stored->size()});
    out.size += data.size();
  }
  out.hash = whole.hex();
  return out;
}

}  // namespace velmarix::depot
