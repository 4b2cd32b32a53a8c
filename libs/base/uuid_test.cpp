/*
 * Tests the id generators and one of the recognisers. A version-7 id must be lowercase 8-4-4-4-12
 * text with version 7 and variant bits. Its first 48 bits must read as a Unix millisecond time
 * taken while it was made. Successive ids must rise, both in one thread and within each of several
 * threads, with none repeating. A version-4 id must carry its version and variant, and
 * is_uuid_text must accept the four usual forms and reject near misses.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace velmarix::base {
namespace {

TEST(UuidV7, has_the_id_form_version_variant_and_current_time) {
  const auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string id = new_uuid_v7();
  const auto after =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  // Skips the hyphen at index 8: the 8 and 4 digits joined are the 48-bit millisecond stamp, read
  // as base 16.
  const long long stamp = std::stoll(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
  // The two clock readings bracket the call, so the stamp must fall between them inclusive.
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_NE(new_uuid_v7(), new_uuid_v7());
}

TEST(UuidV7, ids_of_one_process_sort_in_the_order_they_were_made_even_within_a_millisecond) {
  // Many ids share a millisecond here; only the counter keeps them in order.
  std::vector<std::string> ids(20000);
  for (auto& id : ids) id = new_uuid_v7();
  // Plain string order works because every id has the same width and lowercase hexadecimal digits
  // sort like their values; ASSERT stops at the first id out of order.
  for (std::size_t i = 1; i < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]) << i;

  // Threads share the counter: every thread sees its own ids rise, and no id repeats.
  std::vector<std::vector<std::string>> per_thread(8);
  std::vector<std::thread> threads;
  for (auto& out : per_thread) {
    // Each thread appends only to its own vector, so the vectors need no lock; only the
    // generator's counter is shared.
    threads.emplace_back([&out] {
      for (int i = 0; i < 2000; ++i) out.push_back(new_uuid_v7());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& out : per_thread) {
    for (std::size_t i = 1; i < out.size(); ++i) ASSERT_LT(out[i - 1], out[i]);
    all.insert(out.begin(), out.end());
  }
  // 8 threads times 2000 ids gives 16000; a smaller set means some id repeated.
  EXPECT_EQ(all.size(), 16000u);
}

}  // namespace
}  // namespace velmarix::base

namespace velmarix::base {
namespace {

TEST(UuidV4, has_version_and_variant_bits_and_every_usual_form_is_recognised) {
  std::string id = new_uuid_v4();
  ASSERT_EQ(id.size(), 36u);
  // Index 14 is the first digit of the third group, the version nibble; index 19 opens the fourth
  // group, whose top bits 10 allow only 8, 9, a or b.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  // Comparing with a lowercased copy proves the id holds no uppercase letter.
  EXPECT_EQ(id, [&] {
    std::string l = id;
    for (auto& c : l) c = static_cast<char>(std::tolower(c));
    return l;
  }());
  struct Case {
    std::string text;
    bool uuid;
  };
  // The false cases are one digit short, an underscore for the last hyphen, an unclosed brace, a
  // non-hexadecimal g, and the empty string.
  const Case cases[] = {
      {id, true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", true},
      {"URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0f8fad5bd9cb469fa16570867728950e", true},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"0f8fad5b-d9cb-469f-a165_70867728950e", false},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e", false},
      {"0g8fad5bd9cb469fa16570867728950e", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_uuid_text(c.text), c.uuid) << c.text;
}

}  // namespace
}  // namespace velmarix::base
