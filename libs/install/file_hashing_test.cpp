/*
 * Tests check_file_hashes. The first test builds files of sizes around the piece boundary, damages
 * some by flipping a byte, trimming, extending or not writing them, and expects one verdict per
 * file, in order, for 1, 3 and 8 workers. The second puts two unreadable folders among readable
 * files and expects the error to name the earlier folder on every round.
 */
#include "install/file_hashing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/blake3.hpp"
#include "content/testing/test_build.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::install::detail {
namespace {

namespace fs = std::filesystem;
using content::testing::random_content;
using content::testing::write_all;

// With P as the piece size the cases sit on piece edges: P + 1 bytes make two pieces, the last
// holding a single byte.
constexpr std::size_t P = kHashPieceSize;

enum class Damage { None, Flip, Shorter, Longer, Removed };

TEST(FileHashing, every_file_gets_its_own_verdict_in_order_whatever_its_size) {
  struct Case {
    std::size_t size;
    Damage damage;
    // Read only for Damage::Flip; the other cases leave it at 0.
    std::size_t at;  // the byte flipped
    HashVerdict want;
  };
  const Case cases[] = {
      {0, Damage::None, 0, HashVerdict::Matches},
      {0, Damage::Longer, 0, HashVerdict::Differs},
      {1, Damage::Flip, 0, HashVerdict::Differs},
      {P - 1, Damage::None, 0, HashVerdict::Matches},
      {P, Damage::None, 0, HashVerdict::Matches},
      {P, Damage::Flip, P - 1, HashVerdict::Differs},
      {P + 1, Damage::None, 0, HashVerdict::Matches},
      {P + 1, Damage::Flip, P, HashVerdict::Differs},  // the last piece's only byte
      {P + 1, Damage::Shorter, 0, HashVerdict::Differs},
      {2 * P, Damage::Longer, 0, HashVerdict::Differs},
      {3 * P + 5, Damage::None, 0, HashVerdict::Matches},
      {3 * P + 5, Damage::Flip, 0, HashVerdict::Differs},
      {3 * P + 5, Damage::Flip, P + 17, HashVerdict::Differs},  // a piece between the first and the last
      {3 * P + 5, Damage::Shorter, 0, HashVerdict::Differs},    // its first pieces still whole
      {3 * P + 5, Damage::Removed, 0, HashVerdict::Missing},
      {5 * P, Damage::None, 0, HashVerdict::Matches},
      {100, Damage::Removed, 0, HashVerdict::Missing},
      {100, Damage::None, 0, HashVerdict::Matches},
  };
  platform::testing::TempDir tmp;
  std::vector<std::string> contents;
  std::vector<std::string> hashes;
  std::vector<ExpectedFile> files;
  std::vector<HashVerdict> want;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string content = random_content(c.size, i);
    // The hash and the size given to the file are both taken before the damage. A shorter or
    // longer file is therefore judged by its size against c.size, and a flipped one by its hash.
    hashes.push_back(base::blake3_hex(content));
    switch (c.damage) {
      case Damage::None:
      case Damage::Removed:
        break;
      case Damage::Flip:
        content[c.at] = static_cast<char>(content[c.at] ^ 1);
        break;
      case Damage::Shorter:
        content.pop_back();
        break;
      case Damage::Longer:
        content.push_back('x');
        break;
    }
    const fs::path path = tmp.path() / ("f" + std::to_string(i));
    if (c.damage != Damage::Removed) write_all(path, content);
    files.push_back({path, c.size, {}});
    want.push_back(c.want);
  }
  // The views are taken only once hashes stops growing: a reallocation would move the strings and
  // leave earlier views dangling.
  for (std::size_t i = 0; i < files.size(); ++i) files[i].hash = hashes[i];

  // One worker means the calling thread hashes alone, so the same verdicts must come from a
  // sequential pass and from parallel ones.
  for (std::size_t workers : {1u, 3u, 8u}) {
    auto verdicts = check_file_hashes(files, workers);
    ASSERT_TRUE(verdicts) << verdicts.error().message();
    EXPECT_EQ(*verdicts, want) << workers << " workers";
  }
}

TEST(FileHashing, the_first_file_that_cannot_be_read_is_the_error) {
  platform::testing::TempDir tmp;
  const std::string big = random_content(4 * P + 3, 1);
  const std::string big_hash = base::blake3_hex(big);
  write_all(tmp.path() / "big", big);
  // Folders open for reading but refuse to be read.
  fs::create_directory(tmp.path() / "first");
  fs::create_directory(tmp.path() / "second");
  const std::vector<ExpectedFile> files = {
      {tmp.path() / "big", big.size(), big_hash}, {tmp.path() / "big", big.size(), big_hash},
      {tmp.path() / "first", 3 * P, big_hash},    {tmp.path() / "big", big.size(), big_hash},
      {tmp.path() / "second", 10, big_hash},
  };
  for (std::size_t workers : {1u, 8u}) {
    // Which worker meets which failure first depends on thread timing, so the check is repeated.
    for (int round = 0; round < 20; ++round) {
      auto verdicts = check_file_hashes(files, workers);
      ASSERT_FALSE(verdicts) << workers << " workers";
      // Another worker may already hold a piece of "second" when "first" fails. The reported error
      // must still be the earlier file's.
      EXPECT_EQ(verdicts.error().message().find((tmp.path() / "second").string()), std::string::npos);
      ASSERT_NE(verdicts.error().message().find((tmp.path() / "first").string()), std::string::npos)
          << verdicts.error().message();
    }
  }
}

}  // namespace
}  // namespace velmarix::install::detail
