/*
 * Table tests of strict and lenient parsing, including leading zeros, empty identifiers, blanks
 * and 'v' prefixes. An ascending chain of versions checks the order through each adjacent pair, in
 * both directions.
 */
#include "updater/semver.hpp"

#include <gtest/gtest.h>

namespace velmarix::updater {
namespace {

TEST(SemVer, reads_only_exact_semantic_versions) {
  struct Case {
    const char* text;
    bool strict_ok;
    bool lenient_ok;
  };
  // Each row gives the expected result for parse_semver and for parse_semver_lenient; only
  // lowercase 'v' prefixes separate the two.
  const Case cases[] = {
      {"0.2.3", true, true},
      {"1.0.0-beta.2", true, true},
      {"1.0.0-rc.1+build.01", true, true},  // build metadata may keep leading zeros
      {"v0.3.0", false, true},
      {"vv0.3.0", false, true},
      {"V0.3.0", false, false},
      {"0.3", false, false},
      {"01.0.0", false, false},
      {"1.0.0-01", false, false},  // pre-release numbers carry no leading zero
      {"1.0.0-", false, false},
      {"1.0.0+", false, false},
      {"1.0.0-a..b", false, false},
      {" 1.0.0", false, false},
      {"1.0.0 ", false, false},
      {"1.0.0-a_b", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_semver(c.text).has_value(), c.strict_ok) << c.text;
    EXPECT_EQ(parse_semver_lenient(c.text).has_value(), c.lenient_ok) << c.text;
  }
  EXPECT_EQ(to_string(*parse_semver_lenient("vv1.2.3-rc.1+b.5")), "1.2.3-rc.1+b.5");
}

TEST(SemVer, orders_by_precedence_then_build_metadata) {
  const char* ascending[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                             "1.0.0",      "1.0.0+1",      "1.0.0+2",       "1.0.0+a",
                             "1.0.1",      "1.10.0",       "2.0.0"};
  // Checking each adjacent pair both ways covers the whole chain by transitivity.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semver(ascending[i]);
    auto b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(*b, *a);
  }
  // Numeric identifiers compare by value, also past 64 bits.
  EXPECT_LT(*parse_semver("1.0.0-99999999999999999999"), *parse_semver("1.0.0-100000000000000000000"));
  EXPECT_EQ(*parse_semver_lenient("v0.3.0"), *parse_semver("0.3.0"));
}

}  // namespace
}  // namespace velmarix::updater
