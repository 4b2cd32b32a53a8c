/*
 * Parses, orders and prints semantic versions. parse_semver splits off the build at the first '+',
 * then the pre-release at the first '-' of what remains, and the core must be three dot-separated
 * numbers. The ordering compares the core, then pre-release lists, then build lists, identifier by
 * identifier. Digit identifiers compare by length and then by text, so they work at any size.
 */
#include "updater/semver.hpp"

#include <charconv>

namespace velmarix::updater {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Rejects leading zeros ("01") and values too large for unsigned long long (from_chars reports out
// of range).
std::optional<unsigned long long> read_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// An empty identifier fails, whether from "a..b", a trailing '.', or an empty text after '-' or
// '+'.
std::optional<std::vector<std::string>> read_identifiers(std::string_view s, bool numeric_rule) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!is_identifier(id)) return std::nullopt;
    // Pre-release numbers carry no leading zero; build metadata may.
    if (numeric_rule && is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool an = is_digits(a);
  bool bn = is_digits(b);
  // Because length decides first, "99999999999999999999" sorts below "100000000000000000000"
  // although neither fits 64 bits. After stripping zeros, the build identifiers "01" and "1"
  // compare equal.
  if (an && bn) {
    // Equal-length digit strings compare as numbers; without leading zeros a
    // longer one is larger. Build metadata may have leading zeros: strip them.
    std::string_view x = a, y = b;
    while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
    while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
    if (x.size() != y.size()) return x.size() <=> y.size();
    if (auto c = x.compare(y); c != 0) return c <=> 0;
    return std::strong_ordering::equal;
  }
  if (an) return std::strong_ordering::less;
  if (bn) return std::strong_ordering::greater;
  // Alphanumeric identifiers compare bytewise in ASCII, so "Z" sorts below "a" and "alpha" below
  // "beta".
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // With an equal common prefix the longer list is greater: "alpha" sorts below "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release sorts above its pre-releases: 1.0.0-rc.1 sorts below 1.0.0.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
  // Build metadata breaks ties, with none lowest: 1.0.0 sorts below 1.0.0+1. Since == is built on
  // <=>, 1.0.0 and 1.0.0+1 are unequal.
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return compare_lists(a.build, b.build);
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  std::string_view build_text;
  bool has_build = false;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build_text = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  std::string_view pre_text;
  bool has_pre = false;
  // The '-' is sought only after the build is cut off, so a hyphen inside build metadata is not
  // taken as the pre-release start.
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre_text = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }
  auto d1 = rest.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  auto d2 = rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = read_number(rest.substr(0, d1));
  auto minor = read_number(rest.substr(d1 + 1, d2 - d1 - 1));
  auto patch = read_number(rest.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (has_pre) {
    auto ids = read_identifiers(pre_text, true);
    if (!ids) return std::nullopt;
    v.pre = std::move(*ids);
  }
  if (has_build) {
    auto ids = read_identifiers(build_text, false);
    if (!ids) return std::nullopt;
    v.build = std::move(*ids);
  }
  return v;
}

std::optional<SemVer> parse_semver_lenient(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return parse_semver(text);
}

std::string to_string(const SemVer& version) {
  std::string out =
      std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
  auto join = [&](char lead, const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    out += lead;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i) out += '.';
      out += ids[i];
    }
  };
  join('-', version.pre);
  join('+', version.build);
  return out;
}

}  // namespace velmarix::updater
