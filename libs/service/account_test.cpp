/*
 * Checks the account records' JSON readers and writers against exact texts: absent keys take their
 * defaults, unknown keys are skipped, an absent publish access is left out when written, wrong
 * types, duplicates and missing fields fail with the reader's exact messages, and the stored
 * tokens make a compact, strict round trip. read_error gives the reader's message for a failed
 * read and "read fine" for one that succeeds, so valid and invalid cases sit in the same tables.
 */
#include "service/account.hpp"

#include <gtest/gtest.h>

#include "base/testing/read_error.hpp"

namespace velmarix::service {
namespace {

using base::testing::read_error;

// The unknown "strong_auth" key, nested value and all, is skipped. Writing emits every key, with
// null for the empty optionals and false for each consent flag, because no field of Me is
// omit_if_empty.
TEST(AccountRecords, a_minimal_me_takes_its_defaults_and_is_written_with_all_keys) {
  auto me = base::json::read<Me>(R"({"id":"u-1","strong_auth":{"x":[1]}})");
  ASSERT_TRUE(me);
  EXPECT_EQ(*me, (Me{"u-1", "", std::nullopt, {}, {}, Consent{false, false, false}, std::nullopt}));
  EXPECT_EQ(base::json::write(*me), R"({"id":"u-1","email":"","display_name":null,"roles":[],"studios":[],)"
                                    R"("consent":{"analytics":false,"ads":false,"diagnostics":false},"locale":null})");
}

// publish_access is Studio's one omit_if_empty field, so the first studio writes three keys and
// the second four; an explicit null display_name reads as an empty optional.
TEST(AccountRecords, studios_leave_out_an_absent_publish_access) {
  auto me = base::json::read<Me>(
      R"({"id":"u","studios":[{"id":"s1","name":"A","role":"owner"},)"
      R"({"id":"s2","name":"B","role":"developer","publish_access":"approved"}],"display_name":null})");
  ASSERT_TRUE(me);
  ASSERT_EQ(me->studios.size(), 2u);
  EXPECT_FALSE(me->studios[0].publish_access);
  EXPECT_EQ(base::json::write(me->studios[0]), R"({"id":"s1","name":"A","role":"owner"})");
  EXPECT_EQ(base::json::write(me->studios[1]),
            R"({"id":"s2","name":"B","role":"developer","publish_access":"approved"})");
}

// A defaulted field that is not optional (email, consent, roles) still refuses null: defaulted
// covers only an absent key. Keys match case-sensitively, so "ID" leaves `id` missing.
TEST(AccountRecords, readings_fail_with_the_reader_messages) {
  const std::pair<std::string, std::string> me_cases[] = {
      {R"({"id":"u","email":null})", "invalid type: null, expected a string"},
      {R"({"id":"u","consent":null})", "invalid type: null, expected struct Consent"},
      {R"({"id":"u","consent":{"analytics":1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"id":"u","studios":[{"id":"s","name":"n"}]})", "missing field `role`"},
      {R"({"id":"u","studios":[{"id":"s"}]})", "missing field `name`"},
      {R"({"id":"u","roles":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {R"({"ID":"a"})", "missing field `id`"},
      {R"([])", "invalid type: sequence, expected struct Me"},
  };
  // Streaming `text` names the failing input in the test output.
  for (const auto& [text, message] : me_cases) EXPECT_EQ(read_error<Me>(text), message) << text;

  const std::string user = R"("user":{"id":"u"})";
  // expires_in takes only a non-negative integer: 0 reads fine, while -1, 3600.0 and the string
  // "3600" are each refused with their own message.
  const std::pair<std::string, std::string> token_cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_in":0,)" + user + "}", "read fine"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1})", "missing field `user`"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1,"user":{}})", "missing field `id`"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1,"simulated":null,)" + user + "}",
       "invalid type: null, expected a boolean"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":-1,)" + user + "}",
       "invalid value: integer `-1`, expected u64"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600.0,)" + user + "}",
       "invalid type: floating point `3600.0`, expected u64"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":"3600",)" + user + "}",
       "invalid type: string \"3600\", expected u64"},
  };
  for (const auto& [text, message] : token_cases) EXPECT_EQ(read_error<TokenResponse>(text), message) << text;

  // The unknown key is skipped, and the defaulted lists and charter_version come back empty.
  auto meta = base::json::read<Meta>(R"({"env":"local","stats_min_cohort":5})");
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->simulated.empty());
  EXPECT_EQ(meta->charter_version, "");
  EXPECT_TRUE(meta->manifest_keys.empty());
  EXPECT_EQ(read_error<Meta>(R"({"env":"local","simulated":true})"),
            "invalid type: boolean `true`, expected a sequence");
  // MetaKey defaults nothing, so a manifest key without public_key fails the whole Meta.
  EXPECT_EQ(read_error<Meta>(R"({"env":"x","manifest_keys":[{"key_id":"k"}]})"), "missing field `public_key`");
}

// The quote and backslash come back escaped; the three empty optionals are omit_if_empty, so only
// three keys are written. Anything but whitespace after the value is refused, while surrounding
// whitespace is accepted.
TEST(AccountRecords, stored_tokens_round_trip_compactly_and_strictly) {
  StoredTokens t{"acc\"ess", 1'800'000'000, "re\\fresh"};
  std::string text = base::json::write(t);
  EXPECT_EQ(text, R"({"access_token":"acc\"ess","access_expires_at":1800000000,"refresh_token":"re\\fresh"})");
  auto back = base::json::read<StoredTokens>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);
  EXPECT_EQ(read_error<StoredTokens>(R"({"access_token":"a","refresh_token":"r"})"),
            "missing field `access_expires_at`");
  EXPECT_EQ(read_error<StoredTokens>(text + " x"), "trailing characters");
  EXPECT_EQ(read_error<StoredTokens>(" \n" + text + "\t "), "read fine");

  // The account goes last, where a build that does not know it skips it;
  // an entry such a build wrote reads as tokens of no named account.
  StoredTokens named{"a", 7, "r", "u-1"};
  // The account follows refresh_token, in the order json_record lists its fields.
  EXPECT_EQ(base::json::write(named),
            R"({"access_token":"a","access_expires_at":7,"refresh_token":"r","account":"u-1"})");
  EXPECT_EQ(base::json::read<StoredTokens>(base::json::write(named)).value(), named);
  EXPECT_EQ(base::json::read<StoredTokens>(R"({"access_token":"a","access_expires_at":7,"refresh_token":"r"})")
                .value()
                .account,
            std::nullopt);
}

}  // namespace
}  // namespace velmarix::service
