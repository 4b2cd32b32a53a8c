#include "base/blake3_pieces.hpp"

#include <bit>
#include <cassert>
#include <cstring>

// The fields written here and the state blake3_hasher_update leaves them in
// are those of the BLAKE3 versions cmake/blake3.cmake accepts, which stops
// the configure for any other.

// The reference implementation's compression function. blake3.h leaves it
// out, but the library exports it (blake3_impl.h declares it) and the pieces
// need it for the parent nodes above them.
extern "C" void blake3_compress_in_place(std::uint32_t cv[8], const std::uint8_t block[BLAKE3_BLOCK_LEN],
                                         std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags);

namespace velmarix::base {
namespace {

// The flag of a parent node in the tree.
constexpr std::uint8_t kParent = 1 << 2;

// Replaces the top two chaining values of the hasher's stack by their parent
// until `keep` are left. blake3_hasher_update does the same before it pushes a
// value: a subtree's parent is formed only once it is sure not to be the root.
void merge_stack(blake3_hasher& hasher, std::size_t keep) {
  while (hasher.cv_stack_len > keep) {
    std::uint8_t* node = &hasher.cv_stack[(hasher.cv_stack_len - 2) * BLAKE3_OUT_LEN];
    std::uint32_t cv[8];
    std::memcpy(cv, hasher.key, sizeof cv);
    blake3_compress_in_place(cv, node, BLAKE3_BLOCK_LEN, 0, hasher.chunk.flags | kParent);
    for (std::size_t i = 0; i < 8; ++i) {
      for (std::size_t b = 0; b < 4; ++b) node[i * 4 + b] = static_cast<std::uint8_t>(cv[i] >> (8 * b));
    }
    --hasher.cv_stack_len;
  }
}

// As blake3_hasher_update pushes the value of a subtree that starts at chunk
// `chunk_counter`: the stack keeps one value per one bit of the chunks before.
void push_value(blake3_hasher& hasher, const Blake3ChainingValue& value, std::uint64_t chunk_counter) {
  merge_stack(hasher, static_cast<std::size_t>(std::popcount(chunk_counter)));
  std::memcpy(&hasher.cv_stack[hasher.cv_stack_len * BLAKE3_OUT_LEN], value.data(), BLAKE3_OUT_LEN);
  ++hasher.cv_stack_len;
}

}  // namespace

std::uint64_t blake3_piece_count(std::uint64_t size, std::uint64_t piece_size) {
  assert(is_blake3_piece_size(piece_size));
  return size == 0 ? 1 : (size - 1) / piece_size + 1;
}

Blake3ChainingValue blake3_piece_value(std::span<const std::byte> bytes, std::uint64_t index) {
  assert(is_blake3_piece_size(bytes.size()));
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  hasher.chunk.chunk_counter = index * (bytes.size() / BLAKE3_CHUNK_LEN);
  // One update over a whole subtree of two chunks or more, aligned to its
  // size, leaves exactly the subtree's two children on the stack and nothing
  // in the chunk state; their parent is the piece's value, never the root.
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  assert(hasher.cv_stack_len == 2 && hasher.chunk.buf_len == 0 && hasher.chunk.blocks_compressed == 0);
  merge_stack(hasher, 1);
  Blake3ChainingValue value;
  std::memcpy(value.data(), hasher.cv_stack, BLAKE3_OUT_LEN);
  return value;
}

Blake3Digest blake3_join_pieces(std::span<const Blake3ChainingValue> values, std::uint64_t piece_size,
                                std::span<const std::byte> last) {
  assert(is_blake3_piece_size(piece_size));
  // The last piece must exist to hold the root: with nothing after them, the
  // values' parents would need the root's flag.
  assert(values.empty() || (!last.empty() && last.size() <= piece_size));
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  const std::uint64_t piece_chunks = piece_size / BLAKE3_CHUNK_LEN;
  for (std::size_t i = 0; i < values.size(); ++i) push_value(hasher, values[i], i * piece_chunks);
  // From here the library goes on as if it had hashed every byte before.
  hasher.chunk.chunk_counter = values.size() * piece_chunks;
  blake3_hasher_update(&hasher, last.data(), last.size());
  Blake3Digest out;
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

}  // namespace velmarix::base
