/*
 * Tests hash_file by comparing its result with base::blake3_hex over the same bytes held in
 * memory, for random contents whose sizes sit around a 256 KiB switch point and around 1 MiB. It
 * also checks that a missing path and a directory both fail with DepotError::Io naming that path.
 */
#include "content/hash_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "base/blake3.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::content {
namespace {

// Small files go through a buffer, large ones through a mapping: sizes on
// both sides of the switch and of the buffer's size.
TEST(HashFile, agrees_with_hashing_the_bytes_at_once_around_the_piece_size) {
  platform::testing::TempDir tmp;
  // A fixed seed makes every run write the same bytes, so a failing size can be reproduced.
  std::mt19937_64 rng(7);
  constexpr std::size_t kSwitch = 256 << 10;
  // The sizes are 0, 1, 262143, 262144, 262145, 1048576, 1048577 and 3145728 bytes.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kSwitch - 1, kSwitch, kSwitch + 1, std::size_t{1} << 20,
                           (std::size_t{1} << 20) + 1, std::size_t{3} << 20}) {
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    const auto p = tmp.path() / ("f" + std::to_string(size));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before hash_file reads it.
    std::ofstream(p, std::ios::binary) << data;
    auto h = hash_file(p);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(*h, base::blake3_hex(std::string_view(data))) << size;
  }
  // This compares against a fixed literal, so the exact output text is checked as well as
  // agreement with blake3_hex.
  EXPECT_EQ(hash_file(tmp.path() / "f0").value(), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(HashFile, a_missing_path_or_a_folder_is_an_io_error_on_that_path) {
  platform::testing::TempDir tmp;
  for (const auto& p : {tmp.path() / "missing", tmp.path()}) {
    auto h = hash_file(p);
    ASSERT_FALSE(h);
    auto* io = h.error().get_if<DepotError::Io>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->path, p);
  }
}

}  // namespace
}  // namespace velmarix::content
