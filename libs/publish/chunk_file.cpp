#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/blake3.hpp"
#include "publish/build.hpp"
#include "content/chunker.hpp"
#include "content/store.hpp"
#include "platform/file.hpp"

namespace velmarix::publish {
namespace {

// Reads are made in pieces of this size; the chunker asks for as much as its
// buffer lacks and gets it over several reads.
constexpr std::size_t kReadSize = 1 << 20;

class ScanCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "velmarix.scan"; }
  std::string message(int ev) const override {
    switch (static_cast<ScanIoError>(ev)) {
      case ScanIoError::NotAFolder:
        return "not a folder";
      case ScanIoError::NotARegularFile:
        return "not a regular file";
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
  std::string message(int ev) const override { return "chunking failed: " + std::system_category().message(ev); }
  std::error_condition default_error_condition(int ev) const noexcept override {
    return std::system_category().default_error_condition(ev);
  }
};

const ScanCategory kScanCategory;
const ChunkingCategory kChunkingCategory;

}  // namespace

std::error_code make_error_code(ScanIoError e) { return {static_cast<int>(e), kScanCategory}; }

std::error_code chunking_failed(std::error_code read_error) { return {read_error.value(), kChunkingCategory}; }

content::Result<ChunkedFile> chunk_file(const std::filesystem::path& path, std::atomic<std::uint64_t>& bytes_read,
                                        const std::atomic<bool>* cancel) {
  // Opening neither waits for the writer of a named pipe nor follows a link
  // that took a file's place after the walk; the type check then refuses
  // anything but a regular file before any read.
  auto file = platform::File::open_read_no_follow(path);
  if (!file) return std::unexpected(content::io_error(path, file.error()));
  auto kind = file->kind();
  if (!kind) return std::unexpected(content::io_error(path, kind.error()));
  if (*kind != platform::EntryKind::File) return std::unexpected(content::io_error(path, ScanIoError::NotARegularFile));

  static const content::FastCdc cdc = *content::FastCdc::create(content::kBuildChunking);
  content::StreamChunker chunker(cdc, [&](std::span<std::byte> into) -> std::expected<std::size_t, std::error_code> {
    return file->read(into.first(std::min(into.size(), kReadSize)));
  });

  base::Blake3Hasher whole;
  ChunkedFile out;
  for (;;) {
    auto next = chunker.next();
    if (next && !*next) break;
    if (cancel != nullptr && cancel->load()) return std::unexpected(content::DepotError::Cancelled{});
    if (!next) return std::unexpected(content::io_error(path, chunking_failed(next.error())));

    const std::span<const std::byte> data = (*next)->data;
    whole.update(data);
    std::string hash = base::blake3_hex(data);
    auto stored = content::compress_chunk(data);
    if (!stored) return std::unexpected(std::move(stored.error()));
    bytes_read.fetch_add(data.size());
    out.chunks.push_back({std::move(hash), data.size(), stored->size()});
    out.size += data.size();
  }
  out.hash = whole.hex();
  return out;
}

}  // namespace velmarix::publish
