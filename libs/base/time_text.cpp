/*
 * Turns clock readings into whole Unix seconds and those into UTC date-time text; format_unix_time
 * uses unsigned arithmetic only, so any 64-bit value formats.
 */
#include "base/time_text.hpp"

namespace velmarix::base {

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  // Checked before the cast, since a negative count would wrap to a huge unsigned value.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::uint64_t unix_now() { return unix_seconds(std::chrono::system_clock::now()); }

std::string utc_now_text() { return format_unix_time(unix_now()); }

std::string format_unix_time(std::uint64_t s) {
  const std::uint64_t days = s / 86400;
  const std::uint64_t secs = s % 86400;
  // Civil date from a day count, in 400-year eras (all unsigned: day 0 is 1970-01-01).
  const std::uint64_t z = days + 719468;
  // Example: 951782400 s is day 11016, z 730484, era 4, doe 146096, yoe 399, doy 365, mp 11,
  // giving 2000-02-29.
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 10 and 11 are January and February, which belong to the next
  // calendar year.
  const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  const auto two = [](std::uint64_t v) {
    return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
  };
  std::string y = std::to_string(year);
  if (y.size() < 4) y.insert(0, 4 - y.size(), '0');
  return y + "-" + two(month) + "-" + two(day) + "T" + two(secs / 3600) + ":" + two(secs % 3600 / 60) + ":" +
         two(secs % 60) + "Z";
}

}  // namespace velmarix::base
