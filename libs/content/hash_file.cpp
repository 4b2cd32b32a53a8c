#include "content/hash_file.hpp"

#include "base/blake3.hpp"

namespace velmarix::content {
namespace {

// Below this size a file is read through a buffer: setting up and tearing
// down a mapping costs more than copying a few pages.
constexpr std::uint64_t kMappedFrom = 256 << 10;

}  // namespace

Result<std::string> hash_file(const std::filesystem::path& path) {
  auto file = platform::File::open_read(path);
  if (!file) return std::unexpected(io_error(path, file.error()));
  return hash_file(*file, path);
}

Result<std::string> hash_file(const platform::File& file, const std::filesystem::path& path) {
  base::Blake3Hasher hasher;
  auto size = file.size();
  if (!size) return std::unexpected(io_error(path, size.error()));
  if (*size >= kMappedFrom) {
    // Hashed where the page cache holds it: copying a large file through a
    // buffer first costs about a third of the hashing itself. BLAKE3 gets the
    // window whole, so its widest vector path runs over every full subtree.
    auto ec = file.read_mapped([&hasher](std::span<const std::byte> piece) { hasher.update(piece); });
    if (ec) return std::unexpected(io_error(path, ec));
    return hasher.hex();
  }
  return hash_file_buffered(file, path);
}

Result<std::string> hash_file_buffered(const platform::File& file, const std::filesystem::path& path) {
  // 128 KiB a read: under a hypervisor every system call is an exit to the
  // host, and with 64 KiB pieces the calls cost about as much as the copies.
  // On the stack: memory kept for the thread's life stays in the process's
  // resident memory beside each worker's chunk, and a fresh allocation this
  // size would be a fresh mapping of zero pages at every call.
  constexpr std::size_t kPiece = 128 << 10;
  std::byte buffer[kPiece];
  base::Blake3Hasher hasher;
  for (std::uint64_t offset = 0;;) {
    auto n = file.read_at(offset, std::span(buffer, kPiece));
    if (!n) return std::unexpected(io_error(path, n.error()));
    if (*n == 0) break;
    hasher.update(buffer, *n);
    offset += *n;
  }
  return hasher.hex();
}

}  // namespace velmarix::content
