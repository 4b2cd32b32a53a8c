#pragma once
// Semantic versions (Semantic Versioning 2.0.0) as the self-update reads them:
// the release's version, the signed version and the minimum version are all
// compared in this order. Values are plain data; all functions are pure.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarix::updater {

struct SemVer {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers

  // The order of the update rules: major, minor, patch; a release above its
  // pre-releases; pre-release identifiers one by one (numeric below
  // alphanumeric, numbers by value, the longer list above its prefix); and
  // build metadata last as a tie-break (none lowest).
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

// Reads exactly "major.minor.patch[-pre][+build]": numbers without leading
// zeros, no blanks, no prefix. None for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

// The same after dropping every leading lowercase "v" (never a capital "V").
std::optional<SemVer> parse_semver_lenient(std::string_view text);

// The canonical text: "1.2.3-rc.1+build.5".
std::string to_string(const SemVer& version);

}  // namespace velmarix::updater
