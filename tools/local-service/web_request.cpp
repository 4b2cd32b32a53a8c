/*
 * Turns the parts of a web request into checked values, and turns failures into answers.
 * BodyReader pulls typed members out of a JSON body and records only the first problem, which
 * refuse_invalid then sends as a 400. The query helpers (read_paging, query_integer, query_choice)
 * send their own 400 and return none, so a handler stops when it gets none. Times go out as text
 * through time_text and come in through parse_time_text as Unix seconds. Role checks read the
 * users and studio_members tables through a Session and pass database errors back as the error
 * side of std::expected.
 */
#include "local-service/web_request.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/time_text.hpp"
#include "base/unicode.hpp"
#include "base/uuid.hpp"
#include "local-service/json_text.hpp"

namespace velmarix::local_service {

// These are the allowed texts that one_of and query_choice compare against; the order here is the
// order one_of lists them in its message.
const std::vector<std::string_view> kGameStatuses = {"draft",    "submitted", "in_review", "changes_requested",
                                                     "accepted", "released",  "rejected",  "hidden",
                                                     "removed"};
const std::vector<std::string_view> kPlayModes = {"solo", "multi"};
const std::vector<std::string_view> kRecipeDomains = {"code",        "art",   "audio",     "music", "writing",
                                                      "game_design", "voice", "animation", "other"};
const std::vector<std::string_view> kRecipeLevels = {"human", "assisted", "generated"};
const std::vector<std::string_view> kMediaKinds = {"cover", "screenshot", "clip"};
const std::vector<std::string_view> kReportReasons = {
    "copy_or_clone", "intellectual_property", "malware", "misleading_ai_declaration", "misleading_presentation",
    "other"};
const std::vector<std::string_view> kStudioKinds = {"solo", "studio", "publisher"};
const std::vector<std::string_view> kLinkKinds = {"website", "linkedin", "youtube", "twitch", "tiktok", "instagram",
                                                  "x",       "bluesky",  "discord", "reddit", "itch",   "steam"};
const std::vector<std::string_view> kCampaignChannels = {"meta",       "google",     "tiktok", "reddit",
                                                         "influencer", "newsletter", "other"};
const std::vector<std::string_view> kLocales = {"en", "fr", "es", "de"};

void send_busy(httplib::Response& res) {
  // A writer holds the database for milliseconds; one that held it through
  // a whole wait is a long one, and a second later is a fair time to ask.
  res.set_header("Retry-After", "1");
  send_error(res, 503, "service_busy", "the service is busy with another change: nothing was changed, try again");
}

// busy marks a transaction that could not begin because another writer held the database; any
// other cause is a fault and becomes a 500 carrying what.
void send_not_begun(httplib::Response& res, const NotBegun& why) {
  if (why.busy) return send_busy(res);
  send_internal(res, why.what);
}

bool is_channel(std::string_view text) { return text == "stable" || text == "beta" || text == "demo"; }

// Each UUID adds 12 characters: substr(0, 8) and substr(9, 4) skip the hyphen at index 8 and stop
// before the version digit. A length of 20 draws two UUIDs (24 characters), and resize cuts them
// to 20; a length of 0 returns empty without drawing one.
std::string random_code(std::size_t length) {
  // The first 12 hexadecimal digits of a version-4 UUID are all random.
  std::string out;
  while (out.size() < length) {
    std::string id = base::new_uuid_v4();
    out += id.substr(0, 8) + id.substr(9, 4);
  }
  out.resize(length);
  return out;
}

// Counts UTF-8 code points by counting every byte that is not a continuation byte (10xxxxxx): 'é'
// is C3 A9, so it counts as 1. Invalid UTF-8 is counted by the same rule, with no check.
std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

namespace {

// What trim_spaces cuts at the ends of a text (web_request.hpp).
bool is_blank(char32_t c) {
  // '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return; 0x2000 to
  // 0x200B takes in the zero-width space along with the other Unicode spaces.
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

}  // namespace

std::string trim_spaces(std::string_view text) {
  // A text with nothing visible becomes empty before any trimming, so a required field made only
  // of such characters fails its minimum length in BodyReader::text.
  if (base::is_blank_text(text)) return {};
  return std::string(base::trim_code_points(text, is_blank));
}

std::optional<std::string> BodyReader::text(std::string_view key, std::size_t min, std::size_t max, bool required,
                                            bool trim) {
  // Absent and null are read alike. The length is counted after trimming and in code points: with
  // min 1 and trim, '  a ' passes as 'a', while '   ' fails with 'key: 1 to max characters'.
  auto it = body_.find(key);
  if (it == body_.end() || it->is_null()) {
    if (required) fail(std::string(key) + ": required");
    return std::nullopt;
  }
  if (!it->is_string()) {
    fail(std::string(key) + ": expected a text");
    return std::nullopt;
  }
  std::string value = trim ? trim_spaces(it->get<std::string>()) : it->get<std::string>();
  const std::size_t n = code_points(value);
  if (n < min || n > max) {
    fail(std::string(key) + ": " + std::to_string(min) + " to " + std::to_string(max) + " characters");
    return std::nullopt;
  }
  return value;
}

// The outer optional is empty only on a problem; a present null gives an engaged outer holding an
// empty inner. Unlike text, an absent key is always a problem. A non-null value goes through text
// with min 0 and required true, so a wrong type fails there.
std::optional<std::optional<std::string>> BodyReader::nullable_text(std::string_view key, std::size_t max, bool trim) {
  auto it = body_.find(key);
  if (it == body_.end()) {
    fail(std::string(key) + ": required");
    return std::nullopt;
  }
  if (it->is_null()) return std::optional<std::string>();
  auto value = text(key, 0, max, true, trim);
  if (!value) return std::nullopt;
  return std::optional<std::string>(*value);
}

// A float is taken when it has no fraction and its magnitude is under 9e15, which keeps it where
// doubles hold whole numbers exactly: 3.0 reads as 3, and 3.5 fails. The range check then applies
// to either kind.
std::optional<std::int64_t> BodyReader::integer(std::string_view key, std::int64_t lo, std::int64_t hi, bool required) {
  auto it = body_.find(key);
  if (it == body_.end() || it->is_null()) {
    if (required) fail(std::string(key) + ": required");
    return std::nullopt;
  }
  std::int64_t v = 0;
  if (it->is_number_integer()) {
    v = it->get<std::int64_t>();
  } else if (it->is_number_float() && std::floor(it->get<double>()) == it->get<double>() &&
             std::abs(it->get<double>()) < 9e15) {
    v = static_cast<std::int64_t>(it->get<double>());
  } else {
    fail(std::string(key) + ": expected a whole number");
    return std::nullopt;
  }
  if (v < lo || v > hi) {
    fail(std::string(key) + ": " + std::to_string(lo) + " to " + std::to_string(hi));
    return std::nullopt;
  }
  return v;
}

// The value comes back as a double whether the JSON held an integer or a float. The message prints
// lo cut to a whole number.
std::optional<double> BodyReader::number(std::string_view key, double lo, bool required) {
  auto it = body_.find(key);
  if (it == body_.end() || it->is_null()) {
    if (required) fail(std::string(key) + ": required");
    return std::nullopt;
  }
  if (!it->is_number() || it->get<double>() < lo || !std::isfinite(it->get<double>())) {
    fail(std::string(key) + ": expected a number of at least " + std::to_string(static_cast<long long>(lo)));
    return std::nullopt;
  }
  return it->get<double>();
}

std::optional<bool> BodyReader::boolean(std::string_view key, bool required) {
  auto it = body_.find(key);
  if (it == body_.end() || it->is_null()) {
    if (required) fail(std::string(key) + ": required");
    return std::nullopt;
  }
  if (!it->is_boolean()) {
    fail(std::string(key) + ": expected true or false");
    return std::nullopt;
  }
  return it->get<bool>();
}

std::optional<std::string> BodyReader::one_of(std::string_view key, const std::vector<std::string_view>& values,
                                              bool required) {
  auto it = body_.find(key);
  if (it == body_.end() || it->is_null()) {
    if (required) fail(std::string(key) + ": required");
    return std::nullopt;
  }
  // Only a string equal to one of values passes. On a miss the message joins every value with ',
  // ', as in 'kind: expected one of cover, screenshot, clip'.
  if (it->is_string() && std::find(values.begin(), values.end(), it->get<std::string>()) != values.end()) {
    return it->get<std::string>();
  }
  std::string list;
  for (auto v : values) list += (list.empty() ? "" : ", ") + std::string(v);
  fail(std::string(key) + ": expected one of " + list);
  return std::nullopt;
}

// Because fail keeps the first problem, a handler can read every member and then call this once;
// the answer names the earliest field that failed.
bool refuse_invalid(const BodyReader& reader, httplib::Response& res) {
  if (reader.ok()) return false;
  send_error(res, 400, "validation_failed", reader.error());
  return true;
}

namespace {

// Takes only a whole string of digits with an optional leading minus, within int64: '12' gives 12,
// while '', '+1', ' 1', '12a' and values past int64 give none.
std::optional<std::int64_t> whole_number(std::string_view v) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<Paging> read_paging(const httplib::Request& req, httplib::Response& res, std::int64_t default_limit,
                                  std::int64_t max_limit) {
  Paging p;
  // A limit outside 1..max_limit is refused; an absent or empty limit takes default_limit.
  auto limit = query_integer(req, res, "limit", 1, max_limit, default_limit);
  if (!limit) return std::nullopt;
  p.limit = *limit;
  // A cursor is the plain offset that next_cursor writes. Negative or non-numeric text is refused,
  // and so is an empty cursor, since whole_number refuses ''.
  if (req.has_param("cursor")) {
    auto n = whole_number(req.get_param_value("cursor"));
    if (!n || *n < 0) {
      send_error(res, 400, "validation_failed", "cursor: not a cursor of this list");
      return std::nullopt;
    }
    p.offset = *n;
  }
  return p;
}

Json next_cursor(const Paging& paging, std::size_t fetched) {
  // Callers fetch limit + 1 rows, so more than limit means another page exists. With offset 40,
  // limit 20 and 21 rows fetched, the cursor is "60"; with 20 rows or fewer it is null. The cursor
  // is sent as a string.
  if (fetched > static_cast<std::size_t>(paging.limit)) return std::to_string(paging.offset + paging.limit);
  return nullptr;
}

std::optional<std::int64_t> query_integer(const httplib::Request& req, httplib::Response& res, const char* key,
                                          std::int64_t lo, std::int64_t hi, std::int64_t fallback) {
  // A key that is present with an empty value counts as absent and yields fallback, which is not
  // checked against lo..hi.
  if (!req.has_param(key) || req.get_param_value(key).empty()) return fallback;
  auto n = whole_number(req.get_param_value(key));
  if (!n || *n < lo || *n > hi) {
    send_error(res, 400, "validation_failed",
               std::string(key) + ": a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return std::nullopt;
  }
  return *n;
}

std::optional<std::string> query_choice(const httplib::Request& req, httplib::Response& res, const char* key,
                                        const std::vector<std::string_view>& values) {
  // Absent and empty both give an empty string rather than none, so only an unknown non-empty
  // value sends a 400.
  if (!req.has_param(key)) return std::string();
  std::string v = req.get_param_value(key);
  if (v.empty()) return v;
  if (std::find(values.begin(), values.end(), v) != values.end()) return v;
  send_error(res, 400, "validation_failed", std::string(key) + ": not a known value");
  return std::nullopt;
}

std::string time_text(std::int64_t seconds) {
  // Negative seconds are clamped to 0 before the cast to unsigned, so any time before 1970 prints
  // as the Unix epoch.
  return base::format_unix_time(static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0)));
}

Json time_json(const Row& row, std::string_view column) {
  // A NULL column becomes JSON null, not the epoch.
  if (row.is_null(column)) return nullptr;
  return time_text(row.integer(column));
}

namespace {

// Whether the day exists in the proleptic Gregorian calendar (2024-02-29
// does, 2026-02-30 does not).
bool is_calendar_day(std::int64_t year, std::int64_t month, std::int64_t day) {
  // The year is not range-checked. Leap years follow the Gregorian rule: 2000 is one, 1900 is not.
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  constexpr std::int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The number written by text[at, at + n), when those are all ASCII digits.
std::optional<std::int64_t> digits_at(std::string_view text, std::size_t at, std::size_t n) {
  // A span that runs past the end of the text gives none instead of reading beyond it.
  if (at + n > text.size()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : text.substr(at, n)) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::optional<std::int64_t> parse_time_text(std::string_view text) {
  // Read by hand, not by a regex: the fraction may be as long as the body,
  // and a regex matcher recurses once per character of it.
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
  const auto hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Index 19 is just after the seconds: a fraction starts there with '.', and otherwise the zone
  // does.
  std::size_t at = 19;
  if (text[at] == '.') {
    // The fraction's digits are skipped, not read, so the result is whole seconds; a '.' with no
    // digit after it is refused.
    const std::size_t first = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == first) return std::nullopt;
  }
  std::int64_t offset = 0;  // seconds ahead of UTC
  const std::string_view zone = text.substr(at);
  // Only an uppercase 'Z' or exactly '+HH:MM' or '-HH:MM' may follow; anything else, including
  // trailing text, is refused.
  if (zone != "Z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
    const auto hours = digits_at(zone, 1, 2), minutes = digits_at(zone, 4, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    // offset is how far local time runs ahead of UTC, and it is subtracted at the end:
    // 1970-01-01T02:00:00+02:00 gives 0.
    offset = (zone[0] == '+' ? 1 : -1) * (*hours * 3600 + *minutes * 60);
  }
  const std::int64_t y = *year, mo = *month, d = *day, h = *hour, mi = *minute, s = *second;
  // Second 60 is a leap second.
  if (!is_calendar_day(y, mo, d) || h > 23 || mi > 59 || s > 60) return std::nullopt;
  // Days from civil (proleptic Gregorian).
  const std::int64_t yy = y - (mo <= 2 ? 1 : 0);
  // era and yoe split the March-based year into 400-year cycles; yy - 399 makes the division round
  // down for negative years.
  const std::int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  const std::int64_t yoe = yy - era * 400;
  // Counting months from March puts the leap day last, so doy needs no leap test: March 1 gives 0
  // and January 1 gives 306.
  const std::int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01: yy is 1969, era 4, yoe
  // 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0. Second 60 lands on the next
  // minute's second 0.
  return (era * 146097 + doe - 719468) * 86400 + h * 3600 + mi * 60 + s - offset;
}

Json stored_json(const std::string& text, Json fallback) {
  // When read_json_text gives no value, fallback is returned as it came.
  auto v = read_json_text<Json>(text);
  if (!v) return fallback;
  return std::move(*v);
}

std::expected<std::vector<std::string>, std::string> roles_of(Session& s, std::string_view user_id) {
  auto row = s.one("SELECT roles FROM users WHERE id = ?", {std::string(user_id)});
  if (!row) return std::unexpected(row.error());
  std::vector<std::string> out;
  // A user with no row gets an empty list, not an error, so require_role answers 403 for it.
  if (!*row) return out;
  // With exceptions off, bad JSON parses to a discarded value that is not an array, so a malformed
  // roles column gives no roles instead of throwing; entries that are not strings are skipped.
  auto roles = nlohmann::json::parse((*row)->text("roles"), nullptr, false);
  if (roles.is_array()) {
    for (const auto& r : roles) {
      if (r.is_string()) out.push_back(r.get<std::string>());
    }
  }
  return out;
}

// Returns true on the first role found in wanted; an empty list on either side gives false.
bool has_any_role(const std::vector<std::string>& roles, const std::vector<std::string_view>& wanted) {
  for (const auto& r : roles) {
    for (auto w : wanted) {
      if (r == w) return true;
    }
  }
  return false;
}

std::optional<Caller> require_role(const ServiceContext& ctx, const httplib::Request& req, httplib::Response& res,
                                   const std::vector<std::string_view>& roles) {
  // When require_caller gives none, this returns none at once, without reading any roles.
  auto caller = require_caller(ctx, req, res);
  if (!caller) return std::nullopt;
  auto s = ctx.db->session();
  auto have = roles_of(s, caller->user_id);
  // A database error while reading roles becomes a 500; a caller holding none of the roles gets a
  // 403.
  if (!have) {
    send_internal(res, have.error());
    return std::nullopt;
  }
  if (!has_any_role(*have, roles)) {
    send_error(res, 403, "forbidden", "this account has no role for this area");
    return std::nullopt;
  }
  return caller;
}

std::expected<std::optional<std::string>, std::string> studio_role(Session& s, std::string_view studio_id,
                                                                   std::string_view user_id) {
  // The outer error carries a database fault; an empty inner optional means the user is not a
  // member of that studio.
  auto row = s.one("SELECT role FROM studio_members WHERE studio_id = ? AND user_id = ?",
                   {std::string(studio_id), std::string(user_id)});
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>((*row)->text("role"));
}

}  // namespace velmarix::local_service
