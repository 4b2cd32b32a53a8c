/*
 * Checks format_unix_time at the epoch, around the leap days of 2000, 2024 and 2100, where the
 * year goes from four to five digits, and at the largest 64-bit value; also checks that clock
 * readings truncate and clamp.
 */
#include "base/time_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmarix::base {
namespace {

TEST(UnixTime, formats_in_the_utc_text_form) {
  struct Case {
    std::uint64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {951868799, "2000-02-29T23:59:59Z"},
      {951868800, "2000-03-01T00:00:00Z"},
      {1709251199, "2024-02-29T23:59:59Z"},
      {4107542399, "2100-02-28T23:59:59Z"},
      {4107542400, "2100-03-01T00:00:00Z"},  // 2100 is not a leap year
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
      {18446744073709551615ull, "584554051223-11-09T07:00:15Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_unix_time(c.seconds), c.text) << c.seconds;
}

TEST(UnixTime, clock_readings_drop_fractions_and_stop_at_1970) {
  using namespace std::chrono;
  EXPECT_EQ(unix_seconds(system_clock::time_point(milliseconds(1999))), 1u);
  EXPECT_EQ(unix_seconds(system_clock::time_point(milliseconds(-1))), 0u);
  // A whole year before 1970 also gives 0, not only a reading less than a second before it.
  EXPECT_EQ(unix_seconds(system_clock::time_point(hours(-24 * 365))), 0u);
  const std::string now = utc_now_text();
  EXPECT_EQ(now.size(), 20u);
  EXPECT_EQ(now.back(), 'Z');
  // Comparing the texts orders them by time because every field has a fixed width.
  EXPECT_GE(now, "2024-01-01T00:00:00Z");
}

}  // namespace
}  // namespace velmarix::base
