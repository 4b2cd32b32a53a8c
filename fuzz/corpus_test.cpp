// Replays every input the fuzzer kept, so that a fault it once found stays
// fixed in builds without the fuzzer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "depot_fuzz.hpp"

namespace {

TEST(FuzzCorpus, every_kept_input_runs_clean) {
  const std::filesystem::path dir = VELMARIX_FUZZ_CORPUS_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::size_t count = 0;
  std::size_t chunks = 0;
  std::size_t chunks_verified = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    const auto outcome = velmarix::fuzz::fuzz_depot_input(bytes);
    if (!bytes.empty() && bytes[0] % 2 == 1) {
      ++chunks;
      if (outcome == velmarix::fuzz::Outcome::Accepted) ++chunks_verified;
    }
    ++count;
  }
  EXPECT_GT(count, 0u);
  // The corpus keeps reaching the chunk check's success path, not only its
  // refusals.
  EXPECT_GT(chunks_verified, 0u);
  std::cout << count << " inputs, " << chunks << " of them chunks, " << chunks_verified << " verified\n";
}

}  // namespace
