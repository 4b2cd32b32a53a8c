/*
 * Table and spot tests of percent_decode and percent_encode: '+', escapes in either case, a
 * malformed or cut-short '%', and bad UTF-8 on the decoding side; unreserved bytes kept and the
 * rest escaped in uppercase on the encoding side.
 */
#include "base/percent_encoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmarix::base {
namespace {

TEST(PercentCoding, decodes_query_values_like_a_browser_sends_them) {
  struct Case {
    std::string in, out;
  };
  // "x%4" and "100%" keep their '%' because fewer than two characters follow it; "%FF" alone is
  // not UTF-8 and becomes U+FFFD.
  const Case cases[] = {
      {"a+b", "a b"}, {"%2B", "+"},   {"%41%42", "AB"}, {"%C3%A9", "\xc3\xa9"}, {"%FF", "\xef\xbf\xbd"},
      {"%zz", "%zz"}, {"x%4", "x%4"}, {"%", "%"},       {"100%", "100%"},       {"%e2%82%ac", "\xe2\x82\xac"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(PercentCoding, encodes_everything_but_unreserved_bytes) {
  EXPECT_EQ(percent_encode("launcher"), "launcher");
  EXPECT_EQ(percent_encode("0f8fad5b-d9cb-469f-a165-70867728950e"), "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(percent_encode("A-z_0.9~"), "A-z_0.9~");
  EXPECT_EQ(percent_encode("http://127.0.0.1:5000/cb"), "http%3A%2F%2F127.0.0.1%3A5000%2Fcb");
  EXPECT_EQ(percent_encode("\xc3\xa9 "), "%C3%A9%20");
}

}  // namespace
}  // namespace velmarix::base
