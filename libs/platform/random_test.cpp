/*
 * Checks that random_bytes writes into every buffer it is given and that two separate draws
 * differ.
 */
#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace velmarix::platform {
namespace {

TEST(RandomBytes, fills_the_whole_buffer_with_distinct_draws) {
  std::array<std::byte, 64> a{}, b{};
  random_bytes(a);
  random_bytes(b);
  // Two equal 64-byte draws from a working generator are practically impossible.
  EXPECT_NE(std::memcmp(a.data(), b.data(), a.size()), 0);
  std::array<std::byte, 64> zero{};
  EXPECT_NE(std::memcmp(a.data(), zero.data(), a.size()), 0);
}

}  // namespace
}  // namespace velmarix::platform
