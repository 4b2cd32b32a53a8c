/*
 * Checks the BLAKE3 wrapper against the separate b3sum program over random inputs sized around
 * chunk and tree boundaries. Also checks that many small updates give the one-shot digest.
 */
#include "base/blake3.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace velmarix::base {
namespace {

// Runs the independent b3sum tool over the same bytes, so that the SIMD back
// ends picked at run time are checked against a second implementation.
std::string b3sum_of(const std::vector<std::byte>& data) {
  // The process id and size in the name keep concurrent test runs and successive sizes from
  // sharing one file.
  auto path = std::filesystem::temp_directory_path() /
              ("velmarix-b3-" + std::to_string(::getpid()) + "-" + std::to_string(data.size()));
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  std::string cmd = "b3sum --no-names '" + path.string() + "'";
  std::string result;
  // If the command cannot be started, result stays empty and the comparison in the test fails.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[128];
    while (std::fgets(buf, sizeof buf, p)) result += buf;
    ::pclose(p);
  }
  std::filesystem::remove(path);
  while (!result.empty() && (result.back() == '\n' || result.back() == ' ')) result.pop_back();
  return result;
}

TEST(Blake3, agrees_with_b3sum_across_chunk_and_tree_boundaries) {
  std::mt19937_64 rng(20261213);
  for (std::size_t size : {0u, 1u, 1023u, 1024u, 1025u, 1u << 20, (1u << 20) + 1, 5u << 20}) {
    std::vector<std::byte> data(size);
    for (auto& b : data) b = static_cast<std::byte>(rng());
    SCOPED_TRACE(size);
    EXPECT_EQ(blake3_hex(data), b3sum_of(data));
  }
}

TEST(Blake3, incremental_updates_match_one_shot) {
  std::string text(100000, 'x');
  Blake3Hasher h;
  // Steps of 777 straddle the 1024-byte chunk boundaries, and the last step holds only 544 bytes,
  // since 100000 = 128 × 777 + 544.
  for (std::size_t i = 0; i < text.size(); i += 777) h.update(std::string_view(text).substr(i, 777));
  EXPECT_EQ(h.hex(), blake3_hex(text));
  EXPECT_EQ(blake3_hex(std::string_view{}), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

}  // namespace
}  // namespace velmarix::base
