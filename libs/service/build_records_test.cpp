/*
 * Checks how the service's build records are read from JSON: which keys may be left out and then
 * take an empty or zero value, which values are refused, and the exact error text each refusal
 * gives.
 */
#include "service/build_records.hpp"

#include <gtest/gtest.h>

#include "base/testing/read_error.hpp"

namespace velmarix::service {
namespace {

using base::testing::read_error;

TEST(BuildRecords, absent_keys_take_their_defaults) {
  auto game = base::json::read<PublishGame>(R"({"id":"g","slug":"s"})");
  ASSERT_TRUE(game);
  EXPECT_EQ(game->title, "");
  EXPECT_EQ(game->status, "");

  // A null scan_status reads as an empty optional, not as a failure.
  auto build = base::json::read<ChannelBuild>(R"({"build_id":"b","version":"1.0","scan_status":null})");
  ASSERT_TRUE(build);
  EXPECT_EQ(build->download_size, 0u);
  EXPECT_EQ(build->install_size, 0u);
  EXPECT_EQ(build->manifest_id, "");
  EXPECT_FALSE(build->scan_status);

  // The steps value is accepted whatever its JSON type (object, array, number or null), and it
  // leaves missing and manifest_id empty.
  for (std::string steps : {R"({"a":1})", "[1,2]", "7", "null"}) {
    auto status = base::json::read<BuildStatus>(R"({"build_id":"b","status":"processing","steps":)" + steps + "}");
    ASSERT_TRUE(status) << steps;
    EXPECT_TRUE(status->missing.empty());
    EXPECT_FALSE(status->manifest_id);
  }

  auto declared = base::json::read<Declared>(R"({"build_id":"b"})");
  ASSERT_TRUE(declared);
  EXPECT_TRUE(declared->missing.empty());

  auto promotion = base::json::read<Promotion>(R"({"channel":"beta","build_id":"b","previous_build_id":null})");
  ASSERT_TRUE(promotion);
  EXPECT_FALSE(promotion->previous_build_id);

  auto urls = base::json::read<SignedUrls>(R"({"urls":{},"expires_at":"soon"})");
  ASSERT_TRUE(urls);
  EXPECT_TRUE(urls->urls.empty());
  // A repeated key inside the urls map is accepted and the last value wins, so the map holds two
  // entries. A repeated field of the record itself fails instead, as the second test shows.
  auto twice = base::json::read<SignedUrls>(R"({"urls":{"h":"first","h":"last","k":"x"}})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->urls.at("h"), "last");
  EXPECT_EQ(twice->urls.size(), 2u);
}

TEST(BuildRecords, wrong_or_missing_values_fail_the_read) {
  EXPECT_EQ(read_error<PublishGame>(R"({"id":"g"})"), "missing field `slug`");
  EXPECT_EQ(read_error<ChannelBuild>(R"({"build_id":"b"})"), "missing field `version`");
  // Sizes are unsigned 64-bit: a negative or fractional number is refused rather than converted.
  EXPECT_EQ(read_error<ChannelBuild>(R"({"build_id":"b","version":"1","download_size":-1})"),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_error<ChannelBuild>(R"({"build_id":"b","version":"1","install_size":1.5})"),
            "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(read_error<BuildStatus>(R"({"build_id":"b"})"), "missing field `status`");
  // missing must be a list of strings, and a number in it fails the whole read.
  EXPECT_EQ(read_error<Declared>(R"({"build_id":"b","missing":[1]})"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_error<SignedUrls>("{}"), "missing field `urls`");
  EXPECT_EQ(read_error<SignedUrls>(R"({"urls":{"h":null}})"), "invalid type: null, expected a string");
  EXPECT_EQ(read_error<Promotion>(R"({"channel":"beta","channel":"demo","build_id":"b"})"),
            "duplicate field `channel`");
}

}  // namespace
}  // namespace velmarix::service
