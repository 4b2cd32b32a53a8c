/*
 * Runs the `session` command against a scripted service through AppFixture and checks three
 * things: its JSON answer, the settings file on disk, and the telemetry account. Each test scripts
 * the answers for /v1/meta and /v1/me, sometimes remembers a user with set_last_user, and builds
 * its own fixture, so no state crosses tests. Together they pin down how a profile becomes the
 * last user and when the settings file is rewritten. They also pin down which failures keep the
 * user signed in (no answer, 503) and which sign out (401 with a refused refresh, 400, 403, 404,
 * an unreadable profile).
 */
#include "app/session.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "app/testing/app_fixture.hpp"
#include "app/testing/session_fixture.hpp"
#include "telemetry/telemetry.hpp"

namespace velmarix::app {
namespace {

using nlohmann::json;
using service::testing::FakeAnswer;
using testing::AppFixture;
using testing::session;
using testing::set_last_user;
using testing::signed_in;

// Signed out, the remembered u-7 is dropped from both the answer and the settings file, and every
// other field keeps its default.
TEST(Session, SignedOutClearsTheLastUser) {
  AppFixture f;
  set_last_user(f, "u-7");
  json s = session(f);
  // Compared as parsed JSON, so key order is not checked here, unlike the next test.
  EXPECT_EQ(s, json::parse(R"({"signed_in":false,"online":true,"user":null,"last_user":null,
                               "consent_asked":true,"share_play_data":false})"));
  EXPECT_FALSE(load_settings(f.state_dir()).last_user);
}

TEST(Session, ProfileBecomesTheLastUserInDeclaredOrder) {
  AppFixture f(signed_in());
  Answer a = f.call("session");
  ASSERT_TRUE(a.ok);
  // Compared as text, so the field order of the answer, the profile and the last user is pinned;
  // analytics consent true comes back with share_play_data true and consent_asked false.
  EXPECT_EQ(a.json, R"({"signed_in":true,"online":true,"user":{"id":"u-1","email":"player@example.com",)"
                    R"("display_name":"Player One","roles":["player"],"studios":[],)"
                    R"("consent":{"analytics":true,"ads":false,"diagnostics":false},"locale":null},)"
                    R"("last_user":{"id":"u-1","display_name":"Player One","roles":["player"],"has_studio":false},)"
                    R"("consent_asked":false,"share_play_data":true})");
  Settings saved = load_settings(f.state_dir());
  ASSERT_TRUE(saved.last_user);
  EXPECT_EQ(saved.last_user->id, "u-1");
  EXPECT_TRUE(saved.share_play_data);
  // Besides the settings, the profile sets the telemetry account and its analytics consent.
  EXPECT_EQ(f.client->telemetry->account(), "u-1");
  EXPECT_TRUE(f.client->telemetry->consent_analytics.load());
}

// Each reload of the page asks for the session; the settings file is
// replaced (with a sync) only when the last user or the consent changed.
TEST(Session, AnUnchangedProfileLeavesTheSettingsFileAlone) {
  AppFixture f(signed_in());
  session(f);
  const auto file = f.state_dir() / "settings.json";
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  session(f);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // An unchanged inode means the file was not replaced, which a write by replacement would show as
  // a new inode.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the settings were written again";

  // A different profile id is a change, so this time the last user is written.
  f.service.set("GET", "/v1/me", FakeAnswer::json(200, testing::profile_json("u-2").dump()));
  EXPECT_EQ(session(f)["last_user"]["id"], "u-2");
  EXPECT_EQ(load_settings(f.state_dir()).last_user->id, "u-2");
}

TEST(Session, StudioAndMissingDisplayName) {
  AppFixture f(signed_in());
  json me = testing::profile_json();
  me["display_name"] = nullptr;
  me["studios"] = json::array({{{"id", "s"}, {"name", "S"}, {"role", "viewer"}}});
  f.service.set("GET", "/v1/me", FakeAnswer::json(200, me.dump()));
  json s = session(f);
  EXPECT_EQ(s["user"]["display_name"], nullptr);
  EXPECT_EQ(s["user"]["studios"][0], json::parse(R"({"id":"s","name":"S","role":"viewer"})"));
  // A null display name becomes an empty string in the last user, and a single studio is enough
  // for has_studio.
  EXPECT_EQ(s["last_user"]["display_name"], "");
  EXPECT_EQ(s["last_user"]["has_studio"], true);
}

TEST(Session, UnreachableServiceKeepsTheUserSignedIn) {
  AppFixture f(signed_in());
  set_last_user(f, "u-7");
  FakeAnswer cut;
  // Closing the connection without an answer stands for an unreachable service; both metadata and
  // profile fail, so online is false and u-7 stays, also as telemetry account.
  cut.close_without_answer = true;
  f.service.set("GET", "/v1/meta", cut);
  f.service.set("GET", "/v1/me", cut);
  json s = session(f);
  EXPECT_EQ(s["signed_in"], true);
  EXPECT_EQ(s["online"], false);
  EXPECT_EQ(s["user"], nullptr);
  EXPECT_EQ(s["last_user"]["id"], "u-7");
  EXPECT_EQ(f.client->telemetry->account(), "u-7");
}

// A failing service is not a refused sign-in: the user stays signed in,
// shown as offline, and the last user is kept.
TEST(Session, ServerErrorLeavesTheUserSignedInOffline) {
  AppFixture f(signed_in());
  set_last_user(f, "u-7");
  f.service.set("GET", "/v1/me", FakeAnswer::error(503, "unavailable", "try later"));
  json s = session(f);
  EXPECT_EQ(s["signed_in"], true);
  EXPECT_EQ(s["online"], false);
  EXPECT_EQ(s["last_user"]["id"], "u-7");
  // The next refresh that gets the profile shows the user again.
  f.service.set("GET", "/v1/me", FakeAnswer::json(200, testing::profile_json().dump()));
  EXPECT_EQ(session(f)["user"]["id"], "u-1");
}

TEST(Session, RefusedSignInSignsOut) {
  AppFixture f(signed_in());
  set_last_user(f, "u-7");
  f.service.set("GET", "/v1/me", FakeAnswer::error(401, "unauthorized", "expired"));
  // Both the profile and the refresh are refused with 401, which, unlike 503, signs out: the last
  // user is cleared and access_token answers null.
  f.service.set("POST", "/v1/auth/client/refresh", FakeAnswer::error(401, "unauthorized", "refresh refused"));
  json s = session(f);
  EXPECT_EQ(s["signed_in"], false);
  EXPECT_EQ(s["last_user"], nullptr);
  EXPECT_EQ(f.call("access_token").json, "null");
}

// A profile request the service refuses (not one it fails to answer) ends
// the session as the window sees it: never signed in without a profile. The
// tokens stay in the vault, so the next refresh that gets the profile shows
// the user again.
TEST(Session, ProfileRefusalsSignOutAndRemoveTheLastUser) {
  const std::vector<std::pair<std::string, FakeAnswer>> cases = {
      {"forbidden", FakeAnswer::error(403, "forbidden", "no")},
      {"not found", FakeAnswer::error(404, "not_found", "no such user")},
      {"bad request", FakeAnswer::error(400, "bad_request", "no")},
      {"unreadable profile", FakeAnswer::json(200, R"({"id":5})")},
  };
  for (const auto& [name, answer] : cases) {
    SCOPED_TRACE(name);
    AppFixture f(signed_in());
    set_last_user(f, "u-7");
    f.service.set("GET", "/v1/me", answer);
    json s = session(f);
    EXPECT_EQ(s["signed_in"], false);
    // online stays true, because the service answered and only refused.
    EXPECT_EQ(s["online"], true);
    EXPECT_EQ(s["user"], nullptr);
    EXPECT_EQ(s["last_user"], nullptr);
    EXPECT_FALSE(load_settings(f.state_dir()).last_user);
    f.service.set("GET", "/v1/me", FakeAnswer::json(200, testing::profile_json().dump()));
    EXPECT_EQ(session(f)["user"]["id"], "u-1");
  }
}

TEST(Session, MetadataIsFetchedUntilItArrivesThenKept) {
  AppFixture f;
  // Only the first /v1/meta fails; two requests over three sessions show the failed fetch is
  // retried and the one that arrived is kept.
  f.service.push("GET", "/v1/meta", FakeAnswer::error(500, "boom", "down"));
  EXPECT_EQ(session(f)["online"], true);
  session(f);
  session(f);
  EXPECT_EQ(f.service.requests_to("GET", "/v1/meta").size(), 2u);
}

}  // namespace
}  // namespace velmarix::app
