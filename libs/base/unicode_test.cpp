#include "base/unicode.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/uloc.h>

namespace velmarix::base {
namespace {

TEST(Unicode, lower_case_is_the_full_mapping_of_the_root_locale) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"ReadMe.TXT", "readme.txt"},
      {"\u0130stanbul", "i\u0307stanbul"},                       // special casing: one character becomes two
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // final sigma
      {"\u03a3\u0391", "\u03c3\u03b1"},                          // sigma not at the end of a word
      {"\u1e9e", "\u00df"},                                      // capital sharp s
      {"\u00c9T\u00c9", "\u00e9t\u00e9"},
      {"com\u00b9", "com\u00b9"},  // superscripts have no case
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(Unicode, lower_case_ignores_the_process_locale) {
  UErrorCode status = U_ZERO_ERROR;
  const std::string saved = icu::Locale::getDefault().getName();
  uloc_setDefault("tr_TR", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  // A Turkish locale would map I to dotless i (U+0131).
  const std::string lowered = to_lower("I\u00c7ON");
  uloc_setDefault(saved.c_str(), &status);
  EXPECT_EQ(lowered, "i\u00e7on");
}

TEST(Unicode, nfc_check_and_normalisation) {
  struct Case {
    std::string text;
    bool nfc;
    std::string normalised;
  };
  const Case cases[] = {
      {"plain/ascii.txt", true, "plain/ascii.txt"},
      {"caf\u00e9", true, "caf\u00e9"},
      {"cafe\u0301", false, "caf\u00e9"},
      {"\u0958", false, "\u0915\u093c"},         // composition exclusion stays decomposed
      {"\u1ea1\u0307", true, "\u1ea1\u0307"},    // quick check says maybe; already composed
      {"a\u0323\u0307", false, "\u1ea1\u0307"},  // composes
      {"a\u0307\u0323", false, "\u1ea1\u0307"},  // marks out of canonical order
      {"\xff", false, "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_nfc(c.text), c.nfc) << c.text;
    EXPECT_EQ(to_nfc(c.text), c.normalised) << c.text;
  }
}

TEST(Unicode, scalar_values_are_counted_not_bytes_or_utf16_units) {
  EXPECT_EQ(scalar_count(""), 0u);
  EXPECT_EQ(scalar_count("a\u00e9\u20ac\U0001F600"), 4u);  // 1 + 2 + 3 + 4 bytes
  EXPECT_EQ(scalar_count("a\xff"
                         "b"),
            3u);
}

TEST(Unicode, trims_unicode_white_space_only) {
  EXPECT_EQ(trim_white_space("\u3000 \t\na b\u00a0\u2003\u0085"), "a b");
  EXPECT_EQ(trim_white_space("\u200bx\u200b"), "\u200bx\u200b");  // zero-width space is not white space
  EXPECT_EQ(trim_white_space(" \n "), "");
}

TEST(Unicode, trims_the_code_points_the_caller_names_and_stops_at_bytes_that_are_not_utf8) {
  auto zero_width = [](char32_t c) { return c == 0x200B; };
  auto space = [](char32_t c) { return c == ' '; };
  EXPECT_EQ(trim_code_points("\u200b\u200bx\u200b y\u200b", zero_width), "x\u200b y");
  EXPECT_EQ(trim_code_points(" \xff x\xe2\x80 ", space), "\xff x\xe2\x80");
  EXPECT_EQ(trim_code_points("   ", space), "");
}

// The page judges texts by the same table (testdata/blank_text).
TEST(Unicode, a_text_is_blank_when_nothing_in_it_shows) {
  std::ifstream in(std::filesystem::path(VELMARIX_TESTDATA_DIR) / "blank_text" / "cases.json");
  ASSERT_TRUE(in);
  const auto table = nlohmann::json::parse(in);
  ASSERT_FALSE(table.at("cases").empty());
  for (const auto& c : table.at("cases")) {
    EXPECT_EQ(is_blank_text(c.at("text").get<std::string>()), c.at("trimmed").get<std::string>().empty())
        << c.at("what");
  }
  // Bytes that are not UTF-8 are something, even beside spaces.
  EXPECT_FALSE(is_blank_text("\xff"));
  EXPECT_FALSE(is_blank_text(" \xe2\x80 "));
}

// One table for both forms of the filter: has_control refuses what it finds
// (names, versions, addresses), shown_text mends another party's text for
// showing.
TEST(Unicode, control_characters_are_found_and_shown_text_loses_them_and_the_bidi_controls) {
  struct Case {
    const char* what;
    std::string text;
    bool has_control;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text", "Build 1.0 \u00e9t\u00e9 \U0001F600", false, "Build 1.0 \u00e9t\u00e9 \U0001F600"},
      {"the ends of C0", std::string("a\0b\x1fz", 5), true, "a b z"},
      {"a line break and an escape", "one\r\ntwo\x1b[31m", true, "one  two [31m"},
      {"DEL", "a\x7fz", true, "a z"},
      {"the ends of C1", "a\u0080b\u009fc", true, "a b c"},
      {"just outside C1", "\u00a0\u007e", false, "\u00a0\u007e"},
      {"embeddings and overrides", "a\u202ab\u202bc\u202cd\u202de\u202ef", false, "abcdef"},
      {"isolates", "\u2066x\u2067y\u2068z\u2069", false, "xyz"},
      {"the direction marks", "a\u200eb\u200fc\u061cd", false, "abcd"},
      {"line and paragraph separators", "one\u2028two\u2029three", false, "one two three"},
      {"just outside the bidi controls", "\u061b\u061d\u200d\u2027\u202f\u2065\u206a", false,
       "\u061b\u061d\u200d\u2027\u202f\u2065\u206a"},
      {"bytes that are not UTF-8 stay", "a\xc2\x01\xffz", true, "a\xc2 \xffz"},
      {"a C1 control written overlong is no character", "a\xe0\x82\x80", false, "a\xe0\x82\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_control(c.text), c.has_control) << c.what;
    EXPECT_EQ(shown_text(c.text), c.shown) << c.what;
  }
}

TEST(Unicode, utf8_validity) {
  EXPECT_TRUE(is_valid_utf8("\u00e9\U0001F600"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // an encoded surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_EQ(to_valid_utf8("a\xc3"
                          "b"),
            "a\xef\xbf\xbd"
            "b");
}

}  // namespace
}  // namespace velmarix::base
