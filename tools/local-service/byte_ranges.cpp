#include "local-service/byte_ranges.hpp"

#include <limits>
#include <optional>

#include "local-service/head_checks.hpp"

namespace velmarix::local_service {
namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// A run of digits as a number; a number past 64 bits stays at the largest,
// which lies past the end of any file. None when `text` is empty or holds
// anything but digits.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    value = value > (kNoLimit - digit) / 10 ? kNoLimit : value * 10 + digit;
  }
  return value;
}

// One range-spec ("first-", "first-last" or "-suffix").
RangeAnswer one_range(std::string_view spec, std::uint64_t size) {
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return WholeFile{};
  const std::string_view first_text = spec.substr(0, dash);
  const std::string_view last_text = spec.substr(dash + 1);
  if (first_text.empty()) {
    const auto suffix = number(last_text);
    if (!suffix) return WholeFile{};
    if (*suffix == 0) return Unsatisfiable{};
    // An empty file has no byte to name: its whole (empty) self answers.
    if (size == 0) return WholeFile{};
    return ByteRange{*suffix >= size ? 0 : size - *suffix, size - 1};
  }
  const auto first = number(first_text);
  if (!first) return WholeFile{};
  std::uint64_t last = kNoLimit;
  if (!last_text.empty()) {
    const auto given = number(last_text);
    if (!given || *given < *first) return WholeFile{};
    last = *given;
  }
  if (*first >= size) return Unsatisfiable{};
  return ByteRange{*first, std::min(last, size - 1)};
}

}  // namespace

RangeAnswer answer_range(std::string_view field, std::uint64_t size) {
  field = trimmed(field);
  constexpr std::string_view unit = "bytes";
  if (field.size() <= unit.size() || field[unit.size()] != '=' ||
      !equals_ignoring_ascii_case(field.substr(0, unit.size()), unit)) {
    return WholeFile{};
  }
  // The list's elements, of which empty ones count for nothing.
  std::optional<std::string_view> only;
  std::string_view rest = field.substr(unit.size() + 1);
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view spec = trimmed(rest.substr(0, comma));
    if (!spec.empty()) {
      if (only) return WholeFile{};
      only = spec;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!only) return WholeFile{};
  return one_range(*only, size);
}

}  // namespace velmarix::local_service
