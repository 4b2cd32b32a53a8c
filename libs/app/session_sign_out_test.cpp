#include "app/session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "app/testing/app_fixture.hpp"
#include "app/testing/session_fixture.hpp"
#include "service/testing/api_fixture.hpp"
#include "service/testing/held_answer.hpp"
#include "service/vault_token_store.hpp"
#include "telemetry/telemetry.hpp"

namespace velmarix::app {
namespace {

using nlohmann::json;
using service::testing::FakeAnswer;
using service::testing::HeldAnswer;
using testing::AppFixture;
using testing::FixtureOptions;
using testing::session;
using testing::signed_in;

TEST(Session, SignOutForgetsTokensAndUser) {
  AppFixture f(signed_in());
  session(f);
  Answer a = f.call("sign_out");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(f.tokens->load(service::AskUser::no).value(), std::nullopt);
  EXPECT_FALSE(load_settings(f.state_dir()).last_user);
  EXPECT_FALSE(f.client->telemetry->account());
  EXPECT_TRUE(f.client->meta.get());  // the metadata outlives the sign-out
  EXPECT_EQ(session(f)["signed_in"], false);
}

// The vault could not be cleared when the sign-out tried: the keyring stayed
// locked (its unlock dismissed), or it refused the clear for another reason.
// The sign-out stands and the window hears what was left behind, and why,
// and also when the service could not be told either; the kept tokens never
// go out again.
TEST(Session, ASignOutTheVaultCouldNotClearStandsAndSaysWhy) {
  const content::DepotError locked =
      service::VaultTokenStore::locked_error("cannot clear the credential vault: ", "the keyring is locked");
  const content::DepotError refused = content::DepotError::Other{"cannot clear the credential vault: it broke"};
  struct Case {
    const char* name;
    content::DepotError clear;
    bool service_told;
    const char* code;
  };
  const Case cases[] = {
      {"locked", locked, true, "vault_not_cleared"},
      {"locked, service not told", locked, false, "vault_not_cleared_not_sent"},
      {"refused", refused, true, "vault_clear_failed"},
      {"refused, service not told", refused, false, "vault_clear_failed_not_sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f(signed_in());
    session(f);
    if (!c.service_told) {
      FakeAnswer cut;
      cut.close_without_answer = true;
      f.service.set("POST", "/v1/auth/client/revoke", cut);
    }
    f.tokens->fail_clear(c.clear);
    Answer a = f.call("sign_out");
    ASSERT_TRUE(a.ok) << a.json;
    ASSERT_TRUE(f.shell->wait_for("notice", 1, std::chrono::seconds(120)));
    const json message = f.shell->events_named("notice")[0].payload["message"];
    EXPECT_EQ(message["code"], c.code);
    if (!service::VaultTokenStore::locked(c.clear)) {
      EXPECT_EQ(message["params"]["detail"], "cannot clear the credential vault: it broke");
      EXPECT_NE(message["text"].get<std::string>().find("it broke"), std::string::npos) << message;
    }
    f.tokens->fail_clear(std::nullopt);
    *f.now += 10;
    EXPECT_EQ(f.call("access_token").json, "null");
    EXPECT_EQ(session(f)["signed_in"], false);
    EXPECT_FALSE(f.tokens->held());
  }
}

// The session stays live at the service, which the sign-out could not tell:
// the window says so, as it does when a renewal elsewhere held the revoke up.
TEST(Session, SignOutWhileUnreachableSucceedsLocallyAndSaysTheServiceWasNotTold) {
  AppFixture f(signed_in());
  session(f);
  FakeAnswer cut;
  cut.close_without_answer = true;
  f.service.set("POST", "/v1/auth/client/revoke", cut);
  ASSERT_TRUE(f.call("sign_out").ok);
  EXPECT_FALSE(load_settings(f.state_dir()).last_user);
  ASSERT_TRUE(f.shell->wait_for("notice", 1, std::chrono::seconds(120)));
  EXPECT_EQ(f.shell->events_named("notice")[0].payload["message"]["code"], "sign_out_not_sent");
}

TEST(Session, SignOutRefusedByTheServiceKeepsTheUserUntilNextRefresh) {
  AppFixture f(signed_in());
  session(f);
  f.service.set("POST", "/v1/auth/client/revoke", FakeAnswer::error(500, "boom", "down"));
  Answer a = f.call("sign_out");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(json::parse(a.json)["code"], "other");
  EXPECT_EQ(f.tokens->load(service::AskUser::no).value(), std::nullopt);
  EXPECT_TRUE(load_settings(f.state_dir()).last_user);
}

TEST(Session, SignOutStopsAPublicationFirst) {
  AppFixture f(signed_in());
  f.client->publish.remember_picked_folder("/tmp", publish::PickedFolder{"tok", "/tmp", "tmp", 1, 1, {"game.exe"}});
  auto flag = f.client->publish.begin_push("g");
  ASSERT_TRUE(flag);
  f.service.set("POST", "/v1/auth/client/revoke", FakeAnswer::error(500, "boom", "down"));
  EXPECT_FALSE(f.call("sign_out").ok);
  EXPECT_TRUE((*flag)->load());
  EXPECT_FALSE(f.client->publish.resolve_folder_token("tok"));
}

// A session refresh that asked for the profile before a sign-out ended the
// session must not bring the signed-out user back: not into the settings, the
// telemetry account or the remembered user.
TEST(Session, ASignOutWinsOverARefreshThatStartedBeforeIt) {
  // The profile comes from a handler, which a scripted answer would shadow.
  FixtureOptions options = signed_in();
  options.script_service = false;
  AppFixture f(options);
  f.service.set("GET", "/v1/meta", FakeAnswer::json(200, R"({"env":"local","simulated":[]})"));
  f.service.set("POST", "/v1/auth/client/revoke", FakeAnswer::json(200, "{}"));
  f.service.set("POST", "/v1/events", FakeAnswer::json(200, R"({"accepted":1})"));
  HeldAnswer held;
  f.service.handle("GET", "/v1/me", held.answering(FakeAnswer::json(200, testing::profile_json().dump())));
  auto refreshing = std::async(std::launch::async, [&] { return f.call("session"); });
  held.entered.get_future().wait();
  ASSERT_TRUE(f.call("sign_out").ok);
  held.release.set_value();

  const json state = json::parse(refreshing.get().json);
  EXPECT_EQ(state["signed_in"], false);
  EXPECT_EQ(state["user"], nullptr);
  EXPECT_EQ(state["last_user"], nullptr);
  EXPECT_FALSE(load_settings(f.state_dir()).last_user);
  EXPECT_EQ(f.client->telemetry->account(), std::nullopt);
  EXPECT_EQ(f.client->user.get(), std::nullopt);
}

TEST(Session, ARefreshThatSettlesWhileTheRevokeIsOnItsWayLeavesNoAccount) {
  FixtureOptions options = signed_in();
  options.script_service = false;
  AppFixture f(options);
  f.service.set("GET", "/v1/meta", FakeAnswer::json(200, R"({"env":"local","simulated":[]})"));
  f.service.set("GET", "/v1/me", FakeAnswer::json(200, testing::profile_json().dump()));
  f.service.set("POST", "/v1/events", FakeAnswer::json(200, R"({"accepted":1})"));
  HeldAnswer held;
  f.service.handle("POST", "/v1/auth/client/revoke", held.answering(FakeAnswer::json(200, "{}")));
  auto signing_out = std::async(std::launch::async, [&] { return f.call("sign_out"); });
  held.entered.get_future().wait();
  ASSERT_TRUE(f.call("session").ok);
  held.release.set_value();
  ASSERT_TRUE(signing_out.get().ok);

  EXPECT_EQ(f.client->telemetry->account(), std::nullopt);
  EXPECT_FALSE(load_settings(f.state_dir()).last_user);
}

// A sign-out while the sign-in's own profile request is on its way: the
// profile belongs to the session that ended, and the events recorded after
// the sign-out carry no account.
TEST(Session, ASignOutDuringTheSignInsProfileRequestLeavesNoAccount) {
  FixtureOptions options;
  options.script_service = false;
  AppFixture f(options);
  f.service.set("GET", "/v1/meta", FakeAnswer::json(200, R"({"env":"local","simulated":[]})"));
  f.service.set("POST", "/v1/dev/login", FakeAnswer::json(200, service::testing::token_answer("a-1", "r-1", 3600)));
  f.service.set("POST", "/v1/auth/client/revoke", FakeAnswer::json(200, "{}"));
  f.service.set("POST", "/v1/events", FakeAnswer::json(200, R"({"accepted":1})"));
  HeldAnswer held;
  f.service.handle("GET", "/v1/me", held.answering(FakeAnswer::json(200, testing::profile_json().dump())));
  session(f);
  auto signing_in = std::async(std::launch::async, [&] { return f.call("dev_sign_in", {{"email", "a@b"}}); });
  held.entered.get_future().wait();
  ASSERT_TRUE(f.call("sign_out").ok);
  held.release.set_value();
  ASSERT_TRUE(signing_in.get().ok);

  EXPECT_EQ(f.client->telemetry->account(), std::nullopt);
  EXPECT_FALSE(load_settings(f.state_dir()).last_user);
}

}  // namespace
}  // namespace velmarix::app
