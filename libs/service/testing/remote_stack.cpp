/*
 * Writes chunk files for the fake storage: text becomes bytes, is compressed, and is written under
 * the hash of the uncompressed text.
 */
#include "service/testing/remote_stack.hpp"

#include <fstream>
#include <span>

#include "base/blake3.hpp"
#include "content/store.hpp"

namespace velmarix::service::testing {

std::vector<std::byte> bytes_of(std::string_view text) {
  auto b = std::as_bytes(std::span(text.data(), text.size()));
  return {b.begin(), b.end()};
}

std::string put_chunk(const std::filesystem::path& folder, std::string_view content) {
  auto stored = *content::compress_chunk(bytes_of(content));
  // The file is named by the hash of the plain text, not of the compressed bytes.
  std::string hash = base::blake3_hex(content);
  std::ofstream(folder / hash, std::ios::binary)
      .write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
  return hash;
}

}  // namespace velmarix::service::testing
