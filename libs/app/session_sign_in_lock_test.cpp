#include "app/session.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "app/testing/app_fixture.hpp"
#include "app/testing/session_fixture.hpp"
#include "platform/file_lock.hpp"
#include "service/store_turn.hpp"
#include "telemetry/telemetry.hpp"

namespace velmarix::app {
namespace {

using nlohmann::json;
using testing::AppFixture;
using testing::FixtureOptions;
using testing::session;
using testing::signed_in;

// A wait for another process's sign-in lock of three times the user's, for
// the tests that tell one such wait from none or from two by time: a loaded
// machine lengthens the work around a wait by seconds (a sign-out that waits
// once took 18.7 s of a 10 s wait on two busy cores), a second wait would
// add all of it.
constexpr std::chrono::milliseconds kLongUserLockWait = 3 * service::kUserLockWait;

// Another window or tool of the user holds the sign-in's lock and does not
// let go (`flock -x FILE sleep`) while a refresh is due. The token that has
// not expired still serves the page and the session look at once, and a
// sign-out revokes with it, clears the vault and stands, without a word of
// failure; the held turn delays it by the sign-out's own short wait only.
// "At once" and "its own short wait only" are told apart from waiting for
// the turn only by time: the bounds are the user's wait itself, never a
// guess at how fast the machine runs, and that wait is made long enough
// that what load adds to the work around it stays well within it.
TEST(Session, AStuckHolderOfTheSignInLockSignsNobodyOut) {
  FixtureOptions options;
  options.user_lock_wait = kLongUserLockWait;
  AppFixture f(options);
  f.tokens->set_lock_file(f.dir.path() / "vault.lock");
  (void)f.tokens->save(service::StoredTokens{"a-0", *f.now + 30, "r-0"}, service::AskUser::no);
  auto held = platform::FileLock::acquire(f.dir.path() / "vault.lock", std::chrono::milliseconds(0));
  ASSERT_TRUE(held);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(f.call("access_token").json, R"("a-0")");
  json state = session(f);
  EXPECT_EQ(state["signed_in"], true);
  EXPECT_EQ(state["user"]["id"], "u-1");
  EXPECT_LT(std::chrono::steady_clock::now() - started, kLongUserLockWait) << "the look waited for the turn";

  const auto signing_out = std::chrono::steady_clock::now();
  Answer out = f.call("sign_out", json::object(), std::chrono::seconds(120));
  ASSERT_TRUE(out.ok) << out.json;
  // Its own short wait and the work around it, where a refresh's turn is
  // waited for up to 150 s.
  EXPECT_LT(std::chrono::steady_clock::now() - signing_out, 3 * kLongUserLockWait)
      << "the sign-out waited more than its own short turn";
  auto revokes = f.service.requests_to("POST", "/v1/auth/client/revoke");
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(revokes[0].header("Authorization"), "Bearer a-0");
  EXPECT_FALSE(f.tokens->held());
  EXPECT_TRUE(f.shell->events_named("notice").empty());
  EXPECT_TRUE(f.service.requests_to("POST", "/v1/auth/client/refresh").empty());
}

// The same with the token expired: the wait for the held turn ends after a
// few seconds, in the user's language, and signs nobody out nor forgets the
// remembered user, whose profile the session look still shows. A sign-out
// then forgets the sign-in here, clears the vault and says that the service
// could not be told.
TEST(Session, AWaitForAHeldRenewalFailsInTheUsersLanguageAndSignsNobodyOut) {
  AppFixture f(signed_in());
  ASSERT_EQ(session(f)["user"]["id"], "u-1");
  f.tokens->set_lock_file(f.dir.path() / "vault.lock");
  auto held = platform::FileLock::acquire(f.dir.path() / "vault.lock", std::chrono::milliseconds(0));
  ASSERT_TRUE(held);
  *f.now = 4102444800 + 1;  // the tokens have expired

  Answer token = f.call("access_token", json::object(), std::chrono::seconds(120));
  ASSERT_FALSE(token.ok);
  EXPECT_EQ(json::parse(token.json)["code"], "sign_in_busy") << token.json;
  Answer look = f.call("session", json::object(), std::chrono::seconds(120));
  ASSERT_TRUE(look.ok);
  const json state = json::parse(look.json);
  EXPECT_EQ(state["signed_in"], true) << look.json;
  EXPECT_EQ(state["user"]["id"], "u-1") << look.json;
  EXPECT_EQ(state["last_user"]["id"], "u-1");
  ASSERT_TRUE(load_settings(f.state_dir()).last_user);
  EXPECT_TRUE(f.tokens->held());

  Answer out = f.call("sign_out", json::object(), std::chrono::seconds(120));
  ASSERT_TRUE(out.ok) << out.json;
  ASSERT_TRUE(f.shell->wait_for("notice", 1, std::chrono::seconds(120)));
  EXPECT_EQ(f.shell->events_named("notice")[0].payload["message"]["code"], "sign_out_not_sent");
  EXPECT_FALSE(f.tokens->held());
  EXPECT_FALSE(load_settings(f.state_dir()).last_user);
  EXPECT_TRUE(f.service.requests_to("POST", "/v1/auth/client/refresh").empty());
}

// The same with an event of the user's queued: the sign-out's upload waits
// for the held turn, and its revoke, which needs the same renewal, does not
// wait for it again, nor does the sign-out's own turn at the vault.
TEST(Session, ASignOutWaitsForAHeldRenewalOnlyOnce) {
  FixtureOptions options = signed_in();
  options.user_lock_wait = kLongUserLockWait;
  AppFixture f(options);
  ASSERT_EQ(session(f)["user"]["id"], "u-1");
  f.client->telemetry->record("client.settings_opened", std::nullopt, std::nullopt, json::object());
  f.tokens->set_lock_file(f.dir.path() / "vault.lock");
  auto held = platform::FileLock::acquire(f.dir.path() / "vault.lock", std::chrono::milliseconds(0));
  ASSERT_TRUE(held);
  *f.now = 4102444800 + 1;  // the tokens have expired
  f.service.clear_requests();

  const auto started = std::chrono::steady_clock::now();
  Answer out = f.call("sign_out", json::object(), std::chrono::seconds(120));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(out.ok) << out.json;
  // One wait for the turn, not one per request: only a second wait makes it
  // last twice that (time is all that tells the two apart).
  EXPECT_GE(took, kLongUserLockWait - std::chrono::seconds(1));
  EXPECT_LT(took, 2 * kLongUserLockWait);
  ASSERT_TRUE(f.shell->wait_for("notice", 1, std::chrono::seconds(120)));
  EXPECT_EQ(f.shell->events_named("notice")[0].payload["message"]["code"], "sign_out_not_sent");
  EXPECT_FALSE(f.tokens->held());
  EXPECT_FALSE(load_settings(f.state_dir()).last_user);
  EXPECT_EQ(f.service.request_count(), 0u);
}

}  // namespace
}  // namespace velmarix::app
