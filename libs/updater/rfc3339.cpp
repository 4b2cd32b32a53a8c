/*
 * Checks an RFC 3339 date-time in one left-to-right pass with a Cursor: full date, then 'T', 't'
 * or a space, then HH:MM:SS, an optional fraction, and a zone ('Z' or ±HH:MM), with nothing
 * trailing. The first fault found returns its message; the values are only range-checked, never
 * kept.
 */
#include "updater/rfc3339.hpp"

namespace velmarix::updater {
namespace {

struct Cursor {
  std::string_view text;
  std::size_t at = 0;

  // Reads exactly count digits as a number, for example digits(4) on "2026-12" gives 2026 with at
  // = 4. On failure at stays put, although value may hold a partial result.
  bool digits(std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text[at + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    at += count;
    return true;
  }
  bool literal(char c) {
    if (at < text.size() && text[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  bool one_of(std::string_view set) {
    if (at < text.size() && set.find(text[at]) != std::string_view::npos) {
      ++at;
      return true;
    }
    return false;
  }
};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1..12 to index kDays, which is why the month is checked before the day.
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

std::unexpected<std::string> fault(std::string what) { return std::unexpected(std::move(what)); }

}  // namespace

std::expected<void, std::string> check_rfc3339(std::string_view text) {
  Cursor c{text};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!c.digits(4, year) || !c.literal('-') || !c.digits(2, month) || !c.literal('-') || !c.digits(2, day)) {
    return fault("input does not start with a full date (YYYY-MM-DD)");
  }
  if (month < 1 || month > 12) return fault("month out of range");
  // For example, 2024-02-29 passes, while 2025-02-29 and 2026-04-31 fail.
  if (day < 1 || day > days_in_month(year, month)) return fault("day out of range");
  if (!c.one_of("Tt ")) return fault("expected 'T' between date and time");
  if (!c.digits(2, hour) || !c.literal(':') || !c.digits(2, minute) || !c.literal(':') || !c.digits(2, second)) {
    return fault("invalid time (expected HH:MM:SS)");
  }
  // 60 admits a leap second.
  if (hour > 23 || minute > 59 || second > 60) return fault("time out of range");
  // Any number of fraction digits is allowed, but at least one; their value is ignored.
  if (c.literal('.')) {
    std::size_t first = c.at;
    while (c.at < text.size() && text[c.at] >= '0' && text[c.at] <= '9') ++c.at;
    if (c.at == first) return fault("expected digits after the decimal point");
  }
  if (c.one_of("Zz")) {
    // UTC
  } else if (c.one_of("+-")) {
    int oh = 0, om = 0;
    if (!c.digits(2, oh) || !c.literal(':') || !c.digits(2, om)) return fault("invalid time zone offset");
    if (oh > 23 || om > 59) return fault("time zone offset out of range");
  } else {
    return fault("missing time zone offset (Z or +HH:MM)");
  }
  if (c.at != text.size()) return fault("trailing input after the date-time");
  return {};
}

}  // namespace velmarix::updater
