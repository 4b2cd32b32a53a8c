#pragma once
// The stored form of a chunk: one Zstandard frame of the chunk's content at
// level 3. compress_chunk makes it when a build is published; verify_chunk
// turns it back into the content and proves it against the manifest's size
// and hash before anything of it reaches the disk.
//
// Both are pure functions; each call uses its own (de)compression context, so
// any number of threads may call them at once.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "content/error.hpp"

namespace velmarix::content {

// A stored body may exceed its content by at most this many bytes.
inline constexpr std::uint64_t kStoredBodySlack = 65536;

// One zstd frame at level 3; a library failure is Other.
Result<std::vector<std::byte>> compress_chunk(std::span<const std::byte> content);

// The content (exactly `size` bytes), or Integrity naming `hash`. Never
// allocates more than `size` bytes for the content and never decompresses a
// body longer than size + kStoredBodySlack.
Result<std::vector<std::byte>> verify_chunk(std::span<const std::byte> stored, std::string_view hash,
                                            std::uint64_t size);

}  // namespace velmarix::content
