#pragma once
// Room for a chunk's bytes that is not zero-filled when it is sized.

#include <cstddef>
#include <vector>

#include "base/uninitialized_allocator.hpp"

namespace velmarix::content {

// A chunk's bytes: its content as verify_chunk hands it out, or the room
// a chunker reads a file into.
using ChunkBytes = std::vector<std::byte, base::UninitializedAllocator<std::byte>>;

}  // namespace velmarix::content
