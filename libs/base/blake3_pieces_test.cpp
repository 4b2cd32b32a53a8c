#include "base/blake3_pieces.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/hex.hpp"

namespace velmarix::base {
namespace {

std::vector<std::byte> random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::byte> out(size);
  for (auto& b : out) b = static_cast<std::byte>(rng());
  return out;
}

// What a verify does with a file: every piece but the last reduced on its
// own, the last hashed at the join.
std::string hash_in_pieces(std::span<const std::byte> input, std::uint64_t piece_size) {
  const std::uint64_t count = blake3_piece_count(input.size(), piece_size);
  std::vector<Blake3ChainingValue> values;
  for (std::uint64_t i = 0; i + 1 < count; ++i) {
    values.push_back(blake3_piece_value(input.subspan(i * piece_size, piece_size), i));
  }
  return to_hex(blake3_join_pieces(values, piece_size, input.subspan((count - 1) * piece_size)));
}

TEST(Blake3Pieces, joined_pieces_give_the_whole_input_hash) {
  struct Case {
    std::uint64_t piece_size;
    std::size_t size;
  };
  constexpr std::size_t k2 = 2048;
  constexpr std::size_t k1m = 1 << 20;
  const Case cases[] = {
      // Inputs of one piece, which the join hashes alone.
      {k2, 0},
      {k2, 1},
      {k2, 1024},
      {k2, 1025},
      {k2, k2},
      // Around the first split, and a last piece of one byte, one chunk and
      // one chunk and a byte.
      {k2, k2 + 1},
      {k2, k2 + 1024},
      {k2, k2 + 1025},
      {k2, 2 * k2 - 1},
      {k2, 2 * k2},
      {k2, 2 * k2 + 1},
      // Piece counts whose trees are not complete: the values merge at
      // several depths below the root.
      {k2, 3 * k2},
      {k2, 5 * k2 + 1},
      {k2, 7 * k2 + 1023},
      {k2, 8 * k2},
      {k2, 8 * k2 + 1},
      {k2, 63 * k2 + 7},
      {k2, 64 * k2 + 1},
      {k2, 100 * k2 + 1500},
      // The size a verify cuts files into.
      {k1m, k1m},
      {k1m, k1m + 1},
      {k1m, 3 * k1m - 1},
      {k1m, 4 * k1m},
      {k1m, 5 * k1m + 1025},
  };
  for (const auto& c : cases) {
    const auto input = random_bytes(c.size, c.size);
    EXPECT_EQ(hash_in_pieces(input, c.piece_size), blake3_hex(input))
        << "size " << c.size << " in pieces of " << c.piece_size;
  }
}

}  // namespace
}  // namespace velmarix::base
