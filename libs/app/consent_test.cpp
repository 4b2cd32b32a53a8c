/*
 * Tests the "set_consent" call through the fixture against the fake service. The choice always
 * reaches settings.json and the telemetry store, but reaches PUT /v1/me/consent only when signed
 * in. The ads value comes from the cached profile or, with none cached, from GET /v1/me. A lost
 * connection is ignored while a server error is reported, and a failed settings write leaves
 * nothing applied.
 */
#include "app/consent.hpp"

#include <gtest/gtest.h>

#include "app/testing/app_fixture.hpp"
#include "content/testing/blocked_write.hpp"
#include "telemetry/telemetry.hpp"

namespace velmarix::app {
namespace {

using nlohmann::json;
using service::testing::FakeAnswer;
using testing::AppFixture;

testing::FixtureOptions signed_in_fixture() {
  testing::FixtureOptions o;
  o.signed_in = true;
  return o;
}

// With no PUT, the failed expectation is recorded and a null json is returned instead of calling
// back() on an empty list.
json last_consent_body(AppFixture& f) {
  auto puts = f.service.requests_to("PUT", "/v1/me/consent");
  EXPECT_FALSE(puts.empty());
  return puts.empty() ? json() : json::parse(puts.back().body);
}

TEST(Consent, SignedOutStoresLocallyAndSendsNothing) {
  AppFixture f;
  ASSERT_EQ(f.call("set_consent", {{"share", true}}).json, "null");
  Settings saved = load_settings(f.state_dir());
  EXPECT_TRUE(saved.share_play_data);
  EXPECT_TRUE(saved.consent_asked_accounts.empty());  // no account to mark
  EXPECT_TRUE(f.client->telemetry->consent_analytics.load());
  EXPECT_TRUE(f.service.requests_to("PUT", "/v1/me/consent").empty());
}

TEST(Consent, AccountIsListedOnce) {
  AppFixture f(signed_in_fixture());
  // The session call caches the profile, so the account "u-1" is known when consent is set; two
  // answers still list it once.
  f.call("session");
  ASSERT_TRUE(f.call("set_consent", {{"share", false}}).ok);
  ASSERT_TRUE(f.call("set_consent", {{"share", true}}).ok);
  EXPECT_EQ(load_settings(f.state_dir()).consent_asked_accounts, std::vector<std::string>{"u-1"});
  EXPECT_EQ(json::parse(f.call("session").json)["consent_asked"], true);
}

// The ads answer is the account's own, never a made-up false.
TEST(Consent, AdsAnswerComesFromTheCachedProfile) {
  AppFixture f(signed_in_fixture());
  // The profile served here has ads true; with share false the body keeps ads true and sets both
  // analytics and diagnostics false.
  f.service.set("GET", "/v1/me", FakeAnswer::json(200, testing::profile_json("u-1", true).dump()));
  f.call("session");
  ASSERT_TRUE(f.call("set_consent", {{"share", false}}).ok);
  EXPECT_EQ(last_consent_body(f), json::parse(R"({"ads":true,"analytics":false,"diagnostics":false})"));
}

TEST(Consent, AdsAnswerRightAfterSignInIsAskedOfTheService) {
  AppFixture f(signed_in_fixture());  // no session refresh: nothing cached
  f.service.set("GET", "/v1/me", FakeAnswer::json(200, testing::profile_json("u-1", true).dump()));
  ASSERT_TRUE(f.call("set_consent", {{"share", true}}).ok);
  EXPECT_EQ(last_consent_body(f), json::parse(R"({"ads":true,"analytics":true,"diagnostics":true})"));
}

TEST(Consent, ServiceFailures) {
  struct Case {
    std::string name;
    FakeAnswer answer;
    bool ok;
  };
  // A connection closed without an answer is a network error, which the task ignores; the 500
  // answer is turned into the "other" code.
  FakeAnswer cut;
  cut.close_without_answer = true;
  const std::vector<Case> cases = {
      {"unreachable is ignored", cut, true},
      {"server error is reported", FakeAnswer::error(500, "boom", "down"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f(signed_in_fixture());
    f.call("session");
    f.service.set("PUT", "/v1/me/consent", c.answer);
    Answer a = f.call("set_consent", {{"share", true}});
    EXPECT_EQ(a.ok, c.ok) << a.json;
    if (!c.ok) {
      EXPECT_EQ(json::parse(a.json)["code"], "other");
    }
    EXPECT_TRUE(load_settings(f.state_dir()).share_play_data);  // the local change stays
  }
}

// A choice that could not be written is reported and not half-applied.
TEST(Consent, FailedSettingsWriteIsReported) {
  AppFixture f(signed_in_fixture());
  f.call("session");
  // With settings.json not writable, the task returns before touching the telemetry store or the
  // service, so the in-memory setting and the request list stay unchanged.
  content::testing::BlockedWrite blocked("settings.json");
  Answer a = f.call("set_consent", {{"share", false}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(json::parse(a.json)["code"], "other");
  EXPECT_TRUE(f.client->settings.get().share_play_data);  // still the profile's answer
  EXPECT_TRUE(f.service.requests_to("PUT", "/v1/me/consent").empty());
}

}  // namespace
}  // namespace velmarix::app
