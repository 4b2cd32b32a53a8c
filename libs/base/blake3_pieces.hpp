#pragma once
// The BLAKE3 of one long input hashed in pieces on several threads. BLAKE3 is
// a tree over 1 KiB chunks: a run of 2^k chunks that starts at a multiple of
// 2^k chunks is a whole subtree, and reduces to one chaining value without
// anything else of the input. The pieces of an input are such runs, all of one
// size, except the last, which is hashed where the values are joined; the
// digest is the one hashing the whole input at once gives. Keeps no state;
// any thread may call these.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/blake3.hpp"

namespace velmarix::base {

using Blake3ChainingValue = std::array<std::uint8_t, BLAKE3_OUT_LEN>;

// A piece size is a power of two of at least two chunks (2 KiB).
constexpr bool is_blake3_piece_size(std::uint64_t piece_size) {
  return piece_size >= 2 * BLAKE3_CHUNK_LEN && (piece_size & (piece_size - 1)) == 0;
}

// How many pieces an input of `size` bytes has: at least one. The last holds
// 1 to `piece_size` bytes, or nothing when the input is empty.
std::uint64_t blake3_piece_count(std::uint64_t size, std::uint64_t piece_size);

// The chaining value of piece `index`, which is not the last piece: `bytes`
// holds exactly the piece size.
Blake3ChainingValue blake3_piece_value(std::span<const std::byte> bytes, std::uint64_t index);

// The digest of the input whose pieces before the last, of `piece_size` bytes
// each, gave `values` in order, and whose last piece is `last`.
Blake3Digest blake3_join_pieces(std::span<const Blake3ChainingValue> values, std::uint64_t piece_size,
                                std::span<const std::byte> last);

}  // namespace velmarix::base
