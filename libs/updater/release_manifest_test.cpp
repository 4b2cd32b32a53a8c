/*
 * Drives the manifest functions with literal JSON bodies and a client fixed at 0.2.3. outcome()
 * runs read_release_manifest and then newer_release, so each case names one end result: an error
 * text, "none", or the chosen version and address. Other tables check update_required against
 * "minimum_version" values of every JSON type, and the date-time rule that check_rfc3339 applies
 * to "pub_date".
 */
#include "updater/release_manifest.hpp"

#include <gtest/gtest.h>

#include "updater/rfc3339.hpp"

namespace velmarix::updater {
namespace {

// Dereferenced unchecked; "0.2.3" parses strictly.
const SemVer kClient = *parse_semver("0.2.3");

// What a check makes of one manifest body: an error text, "none" for no
// update, else the chosen address.
std::string outcome(std::string_view body) {
  auto manifest = read_release_manifest(body);
  if (!manifest) return "error: " + manifest.error();
  // Reached only for a manifest that read, so its errors are the platform-table errors alone.
  auto found = newer_release(*manifest, kClient);
  if (!found) return "error: " + found.error();
  if (!*found) return "none";
  return (*found)->version + " " + (*found)->url;
}

TEST(ReleaseManifest, reads_versions_platforms_and_faults) {
  struct Case {
    const char* body;
    const char* expected;  // whole text, or the beginning of an error
  };
  // Cases are matched by prefix. "error: invalid value" and "error: " cover texts whose tails come
  // from the parser and the date check.
  const Case cases[] = {
      {R"({"version":"0.3.0","platforms":{"linux-x86_64-tar":{"url":"https://h/a","signature":"s"},
          "linux-x86_64":{"url":"https://h/b","signature":"s"}}})",
       "0.3.0 https://h/a"},
      {R"({"version":"v0.3.0","platforms":{"linux-x86_64":{"url":"https://h/b","signature":"s","size":3}}})",
       "0.3.0 https://h/b"},
      {R"({"name":"vv0.3.0","url":"https://h/all","signature":"s"})", "0.3.0 https://h/all"},
      {R"({"version":"0.3.0","url":"https://h/all","signature":"s","platforms":null})", "0.3.0 https://h/all"},
      {R"({"version":"0.2.3","platforms":{"other":{"url":"https://h/o","signature":"s"}}})", "none"},
      {R"({"version":"0.2.3-rc.1","url":"https://h/all","signature":"s"})", "none"},
      {R"({"version":"0.1.0","url":"https://h/all","signature":"s"})", "none"},
      {R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://h/w","signature":"s"}}})",
       "error: None of the fallback platforms `[\"linux-x86_64-tar\", \"linux-x86_64\"]` were found in the "
       "response `platforms` object"},
      {R"({"version":"0.3.0","platforms":{"other":{"url":"https://h/o"}}})", "error: missing field `signature`"},
      {R"({"version":"0.3.0","signature":"s"})", "error: the `url` field was not set on the updater response"},
      {R"({"version":"0.3.0","url":"https://h/all"})",
       "error: the `signature` field was not set on the updater response"},
      {R"({"version":"0.3.0","name":"0.3.0","url":"https://h/all","signature":"s"})",
       "error: duplicate field `version`"},
      {R"({"version":"0.3.0","version":"0.4.0","url":"https://h/all","signature":"s"})",
       "error: duplicate field `version`"},
      {R"({"url":"https://h/all","signature":"s"})", "error: missing field `version`"},
      {R"({"version":"V0.3.0","url":"https://h/all","signature":"s"})", "error: invalid value"},
      {R"({"version":"0.3","url":"https://h/all","signature":"s"})", "error: invalid value"},
      {R"({"version":"0.3.0","url":"/relative","signature":"s"})", "error: relative URL without a base"},
      {R"({"version":"0.3.0","url":"https://h/all","signature":"s","pub_date":"yesterday"})",
       "error: invalid value for `pub_date`: "},
      {R"({"version":"0.3.0","url":"https://h/all","signature":"s","pub_date":"2026-12-13T10:00:00Z"})",
       "0.3.0 https://h/all"},
      {"not json", "error: "},
  };
  // outcome runs a second time only to print what came out when a case fails.
  for (const auto& c : cases) {
    EXPECT_TRUE(outcome(c.body).starts_with(c.expected)) << c.body << "\n  got: " << outcome(c.body);
  }
}

TEST(ReleaseManifest, minimum_version_makes_an_update_required) {
  struct Case {
    const char* client;
    const char* raw;
    bool required;
  };
  // A null, a number or an unreadable minimum all give false rather than an error.
  const Case cases[] = {
      {"0.2.3", R"({})", false},
      {"0.2.3", R"({"minimum_version":null})", false},
      {"0.2.3", R"({"minimum_version":1})", false},
      {"0.2.3", R"({"minimum_version":"soon"})", false},
      {"0.2.3", R"({"minimum_version":"v1.0.0"})", true},
      {"0.2.3", R"({"minimum_version":"0.2.3"})", false},
      {"1.0.0-beta.2", R"({"minimum_version":"1.0.0"})", true},
      {"v0.2.3", R"({"minimum_version":"1.0.0"})", false},  // the client's own text is read unchanged
      {"0.2.3", R"([1])", false},
  };
  for (const auto& c : cases) {
    // parse throws on bad JSON; every literal here is well formed.
    EXPECT_EQ(update_required(c.client, nlohmann::json::parse(c.raw)), c.required) << c.client << " " << c.raw;
  }
}

TEST(Rfc3339, accepts_only_complete_date_times) {
  // A lowercase "t" and "z" are accepted, as is a leap second of 60 and 29 February in a leap
  // year.
  const char* valid[] = {"2026-12-13T16:52:00Z", "2024-02-29T00:00:00+01:00", "2026-12-13t16:52:00.123z",
                         "2016-12-31T23:59:60Z"};
  const char* invalid[] = {
      "2026-12-13",           "2026-12-13T16:52Z",   "2023-02-29T00:00:00Z",  "2026-13-01T00:00:00Z",
      "2026-12-13T24:00:00Z", "2026-12-13T16:52:00", "2026-12-13T16:52:00.Z", "2026-12-13T16:52:00+0100",
      "2026-12-13T16:52:00Z "};
  for (auto t : valid) EXPECT_TRUE(check_rfc3339(t).has_value()) << t;
  for (auto t : invalid) EXPECT_FALSE(check_rfc3339(t).has_value()) << t;
}

}  // namespace
}  // namespace velmarix::updater
