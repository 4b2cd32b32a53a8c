/*
 * Checks that strict decoding accepts exactly the canonical standard-base64 texts, and that the
 * URL-safe encoder gives unpadded output in its own alphabet.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace velmarix::base {
namespace {

TEST(Base64Test, strict_decoding_takes_only_the_canonical_form) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zg", std::nullopt},     // padding missing
      {"Zg=", std::nullopt},    // padding short
      {"Zh==", std::nullopt},   // leftover bits set
      {"Zm9=", std::nullopt},   // leftover bits set
      {" Zg==", std::nullopt},  // white space is the caller's to trim
      {"Zm9v\nZm9v", std::nullopt},
      {"Zg==Zg==", std::nullopt},  // padding in the middle
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zm9v-_8=", std::nullopt},  // the URL alphabet
  };
  for (const auto& c : cases) {
    auto got = decode_base64_strict(c.text);
    // ASSERT ends the whole test at the first case whose acceptance differs, so *c.bytes below is
    // read only when both sides hold a value.
    ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes) << c.text;
    }
  }
}

TEST(Base64Url, uses_the_url_alphabet_without_padding) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* text;
  };
  // The inputs cover tails of zero, one and two bytes, and bytes whose six-bit groups are 62 and
  // 63, where '-' and '_' replace '+' and '/'.
  const Case cases[] = {
      {{}, ""}, {{0xfb}, "-w"}, {{0xfb, 0xff}, "-_8"}, {{0xfb, 0xff, 0xbf}, "-_-_"}, {{'f', 'o', 'o', 'b'}, "Zm9vYg"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_base64url(c.bytes), c.text) << c.text;
}

}  // namespace
}  // namespace velmarix::base
