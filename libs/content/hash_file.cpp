#include "content/hash_file.hpp"

#include <memory>

#include "base/blake3.hpp"
#include "platform/file.hpp"

namespace velmarix::content {

Result<std::string> hash_file(const std::filesystem::path& path) {
  auto file = platform::File::open_read(path);
  if (!file) return std::unexpected(io_error(path, file.error()));
  constexpr std::size_t kPiece = 1 << 20;
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kPiece);
  base::Blake3Hasher hasher;
  for (;;) {
    auto n = file->read(std::span(buffer.get(), kPiece));
    if (!n) return std::unexpected(io_error(path, n.error()));
    if (*n == 0) break;
    hasher.update(buffer.get(), *n);
  }
  return hasher.hex();
}

}  // namespace velmarix::content
