#pragma once
// The client's update manifest: the JSON answer of the update address that
// announces the newest release of the client, its notes and, per platform,
// the installer's address and minisign signature. Pure data and functions.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "updater/semver.hpp"

namespace velmarix::updater {

// The platform keys this client tries, in order: the archive the Linux client
// is distributed as, then the bare platform.
inline constexpr std::string_view kPlatformKeys[] = {"linux-x86_64-tar", "linux-x86_64"};

// A release that a check found newer than the running client.
struct FoundRelease {
  std::string version;    // canonical text of `semver`, leading "v" dropped
  std::string announced;  // the version text exactly as the manifest gave it
  SemVer semver;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // the installer's address for this platform
  std::string signature;  // base64 of the minisign signature file
  nlohmann::json raw;     // the whole manifest, every key kept
};

// What the manifest announces, read but not yet compared with the client.
struct ReleaseManifest {
  std::string version_text;
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Either the per-platform table or the one address for every platform.
  std::optional<nlohmann::json> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
  nlohmann::json raw;
};

// Reads the body of a 2xx manifest answer; the error is the display text
// the status "failed" carries.
std::expected<ReleaseManifest, std::string> read_release_manifest(std::string_view body);

// The download of `manifest` for this platform when it is newer than
// `current`; none when it is not newer; the error text when it is newer but
// offers nothing for this platform.
std::expected<std::optional<FoundRelease>, std::string> newer_release(const ReleaseManifest& manifest,
                                                                      const SemVer& current);

// Whether the manifest's "minimum_version" declares the running version too
// old. False whenever either version does not read.
bool update_required(std::string_view current_version, const nlohmann::json& raw);

// True for an absolute URL ("scheme:" and the rest, as libcurl parses it).
bool is_absolute_url(std::string_view text);

}  // namespace velmarix::updater
