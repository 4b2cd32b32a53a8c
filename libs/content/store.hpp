#pragma once
// The stored form of a chunk: one Zstandard frame of the chunk's content at
// level 3. compress_chunk makes it when a build is published; verify_chunk
// turns it back into the content and proves it against the manifest's size
// and hash before anything of it reaches the disk.
//
// Both are pure functions that any number of threads may call at once:
// each keeps one zstd context per thread and never shares it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "content/chunk_bytes.hpp"
#include "content/error.hpp"

namespace velmarix::content {

// A stored body may exceed its content by at most this many bytes.
inline constexpr std::uint64_t kStoredBodySlack = 65536;

// One zstd frame at level 3; a library failure is Other.
Result<std::vector<std::byte>> compress_chunk(std::span<const std::byte> content);

// The content (exactly `size` bytes), or Integrity naming `hash`; Other when
// memory for the content cannot be had. Never allocates more than `size`
// bytes for the content and never decompresses a body longer than
// size + kStoredBodySlack.
Result<ChunkBytes> verify_chunk(std::span<const std::byte> stored, std::string_view hash, std::uint64_t size);

// A chunk's verified content as pieces, in order. zstd stores content it
// cannot compress (most of a game's data, compressed already) as raw blocks,
// the content as it is between block headers of three bytes: such a body is
// not copied, its pieces point into it. Any other body is decompressed into
// `bytes`, its one piece.
struct ChunkContent {
  ChunkBytes bytes;
  std::vector<std::span<const std::byte>> pieces;
};

// As verify_chunk, with the same checks and errors, the content handed out
// as pieces. Pieces may point into `stored`, which must outlive them; they
// stay valid when the ChunkContent is moved.
Result<ChunkContent> verify_chunk_pieces(std::span<const std::byte> stored, std::string_view hash, std::uint64_t size);

}  // namespace velmarix::content
