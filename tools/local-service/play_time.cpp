#include "local-service/play_time.hpp"

#include <algorithm>
#include <charconv>

namespace velmarix::local_service {

std::optional<std::int64_t> session_id_start(std::string_view id) {
  // tttttttt-tttt-7xxx-...: the first 48 bits are the milliseconds.
  if (id.size() != 36 || id[8] != '-' || id[13] != '-' || id[14] != '7') return std::nullopt;
  const std::string digits = std::string(id.substr(0, 8)) + std::string(id.substr(9, 4));
  std::int64_t ms = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms, 16);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return ms / 1000;
}

std::int64_t counted_duration(std::int64_t reported, std::int64_t start, std::optional<std::int64_t> ended_at,
                              std::int64_t now) {
  const std::int64_t end = std::min(ended_at.value_or(now), now + kClientClockAhead);
  const std::int64_t longest = end >= start ? end - start + 1 : 0;
  return std::clamp<std::int64_t>(reported, 0, longest);
}

namespace {

const std::string kMax = std::to_string(kMaxPlaytimeSeconds);
// min and max keep the type of the argument they pick, so a REAL beyond the
// bound reads as the bound, an INTEGER.
const std::string kBounded = "min(max(playtime_seconds, 0), " + kMax + ")";

}  // namespace

std::string_view playtime_sql() {
  static const std::string sql = "CAST(" + kBounded + " AS INTEGER)";
  return sql;
}

std::string_view playtime_sum_sql() {
  // total() adds in floating point and never overflows, unlike sum().
  static const std::string sql = "CAST(min(total(" + kBounded + "), " + kMax + ") AS INTEGER)";
  return sql;
}

std::string_view add_playtime_sql() {
  static const std::string sql = "playtime_seconds = min(" + kBounded + " + ?, " + kMax + ")";
  return sql;
}

}  // namespace velmarix::local_service
