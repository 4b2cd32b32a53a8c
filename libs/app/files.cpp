/*
 * Reads a file whole in 64 KiB chunks, returning the first open or read error it meets.
 */
#include "app/files.hpp"

#include <array>
#include <cstddef>

#include "platform/file.hpp"

namespace velmarix::app {

std::expected<std::string, std::error_code> read_small_file(const std::filesystem::path& path,
                                                            std::uint64_t limit) {
  auto file = platform::File::open_read(path);
  if (!file) return std::unexpected(file.error());
  std::string out;
  std::array<std::byte, 64 * 1024> buffer;
  for (;;) {
    auto n = file->read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    // Checked before appending, so exactly `limit` bytes pass; with the default of 16 MiB, one
    // byte more fails with file_too_large.
    if (out.size() + *n > limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  return out;
}

}  // namespace velmarix::app
