/*
 * Turns the update endpoint's JSON answer into a ReleaseManifest and then decides whether it
 * offers a download for this platform. read_release_manifest first reads the declared keys through
 * ManifestRecord with the typed JSON reader, then applies its own rules for version, addresses and
 * date. It also keeps the whole parsed body in raw. newer_release compares the manifest's version
 * with the running one and picks the platform entry by the order of kPlatformKeys. update_required
 * reads "minimum_version" from that raw body alone. is_absolute_url uses libcurl's URL parser.
 */
#include "updater/release_manifest.hpp"

#include <curl/curl.h>

#include <map>
#include <memory>

#include "base/json.hpp"
#include "updater/fail.hpp"
#include "updater/rfc3339.hpp"

namespace velmarix::updater {
namespace {

namespace json = base::json;

// Both fields are required: an entry that lacks either one fails the whole read with the reader's
// "missing field" text.
struct PlatformEntry {
  std::string url;
  std::string signature;

  static constexpr auto json_record() {
    return json::record("PlatformEntry", json::field("url", &PlatformEntry::url),
                        json::field("signature", &PlatformEntry::signature));
  }
};

// The manifest's declared keys; every other key is skipped by the reader.
struct ManifestRecord {
  // Every field is optional so that absence is judged below with the updater's own messages. A
  // JSON null, as in "platforms": null, reads as absent.
  std::optional<std::string> version;
  std::optional<std::string> name;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;

  static constexpr auto json_record() {
    return json::record("RemoteRelease", json::field("version", &ManifestRecord::version),
                        json::field("name", &ManifestRecord::name), json::field("notes", &ManifestRecord::notes),
                        json::field("pub_date", &ManifestRecord::pub_date),
                        json::field("platforms", &ManifestRecord::platforms), json::field("url", &ManifestRecord::url),
                        json::field("signature", &ManifestRecord::signature));
  }
};

}  // namespace

bool is_absolute_url(std::string_view text) {
  // The handle is freed by curl_url_cleanup on every return path.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return false;
  // A NUL-terminated copy is needed because curl_url_set takes a C string and a string_view need
  // not end in NUL.
  std::string copy(text);
  // Without a default scheme libcurl refuses anything that is not absolute.
  return curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}

std::expected<ReleaseManifest, std::string> read_release_manifest(std::string_view body) {
  // Type errors, missing required fields in platform entries and a repeated key all end here with
  // the reader's text.
  auto record = json::read<ManifestRecord>(body);
  if (!record) return fail(record.error().text());
  ReleaseManifest out;
  // Parsed again without exceptions so that keys ManifestRecord does not declare, such as
  // "minimum_version", reach FoundRelease::raw and update_required.
  out.raw = nlohmann::json::parse(body, nullptr, false);

  // "name" is another spelling of "version"; both at once is a repeated key.
  if (record->version && record->name) return fail("duplicate field `version`");
  if (!record->version && !record->name) return fail("missing field `version`");
  out.version_text = record->version ? *record->version : *record->name;
  // Lenient: "v0.3.0" and "vv0.3.0" read as 0.3.0, while "V0.3.0" and "0.3" are refused.
  // version_text keeps the original spelling.
  auto version = parse_semver_lenient(out.version_text);
  if (!version) return fail("invalid value: string \"" + out.version_text + "\", expected a semantic version");
  out.version = *version;

  // With a platform table, the top-level url and signature are neither checked nor kept. Each
  // entry must have an absolute address, including entries for other platforms.
  if (record->platforms) {
    // Rebuilt with only url and signature, so extra entry keys such as "size" are dropped.
    nlohmann::json table = nlohmann::json::object();
    for (const auto& [key, entry] : *record->platforms) {
      if (!is_absolute_url(entry.url)) return fail("relative URL without a base: \"" + entry.url + "\"");
      table[key] = {{"url", entry.url}, {"signature", entry.signature}};
    }
    out.platforms = std::move(table);
  } else {
    // The address is checked before the presence checks, so "/relative" fails with the URL text
    // rather than a missing-field text.
    if (record->url && !is_absolute_url(*record->url)) {
      return fail("relative URL without a base: \"" + *record->url + "\"");
    }
    if (!record->url) return fail("the `url` field was not set on the updater response");
    if (!record->signature) return fail("the `signature` field was not set on the updater response");
    out.url = record->url;
    out.signature = record->signature;
  }
  // The date is only validated; it is stored as the text it came as.
  if (record->pub_date) {
    if (auto ok = check_rfc3339(*record->pub_date); !ok) return fail("invalid value for `pub_date`: " + ok.error());
  }
  out.notes = std::move(record->notes);
  out.pub_date = std::move(record->pub_date);
  return out;
}

std::expected<std::optional<FoundRelease>, std::string> newer_release(const ReleaseManifest& manifest,
                                                                      const SemVer& current) {
  // Not strictly newer gives no release and no error, even when no entry fits this platform. For
  // example, 0.2.3-rc.1 ranks below a client at 0.2.3.
  if (!(manifest.version > current)) return std::optional<FoundRelease>{};
  FoundRelease found;
  found.version = to_string(manifest.version);
  found.announced = manifest.version_text;
  found.semver = manifest.version;
  found.notes = manifest.notes;
  found.pub_date = manifest.pub_date;
  found.raw = manifest.raw;
  if (manifest.platforms) {
    bool chosen = false;
    // The first key of kPlatformKeys present in the table wins, so the tar entry is preferred over
    // the bare platform entry.
    for (std::string_view key : kPlatformKeys) {
      auto it = manifest.platforms->find(std::string(key));
      if (it == manifest.platforms->end()) continue;
      // Both keys exist as strings, because read_release_manifest built each entry with exactly
      // these two.
      found.url = (*it)["url"].get<std::string>();
      found.signature = (*it)["signature"].get<std::string>();
      chosen = true;
      break;
    }
    if (!chosen) {
      std::string keys;
      for (std::string_view key : kPlatformKeys) {
        if (!keys.empty()) keys += ", ";
        keys += "\"" + std::string(key) + "\"";
      }
      return fail("None of the fallback platforms `[" + keys + "]` were found in the response `platforms` object");
    }
  } else {
    // read_release_manifest sets both fields whenever platforms is absent, so the dereferences
    // have values.
    found.url = *manifest.url;
    found.signature = *manifest.signature;
  }
  return std::optional<FoundRelease>(std::move(found));
}

// Unlike the manifest's version, the running version is parsed strictly: "v0.2.3" does not read,
// so the answer is false.
bool update_required(std::string_view current_version, const nlohmann::json& raw) {
  if (!raw.is_object()) return false;
  auto it = raw.find("minimum_version");
  if (it == raw.end() || !it->is_string()) return false;
  auto current = parse_semver(current_version);
  auto minimum = parse_semver_lenient(it->get_ref<const std::string&>());
  if (!current || !minimum) return false;
  // Prerelease order applies: 1.0.0-beta.2 is below a minimum of 1.0.0, so an update is required.
  return *current < *minimum;
}

}  // namespace velmarix::updater
