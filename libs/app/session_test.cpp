#include "app/session.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>

#include <asio.hpp>
#include <thread>
#include <utility>

#include "app/testing/app_fixture.hpp"
#include "base/percent_encoding.hpp"
#include "base/time_text.hpp"
#include "platform/file_lock.hpp"
#include "service/sign_in.hpp"
#include "service/store_turn.hpp"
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

// A wait for another process's sign-in lock of three times the user's, for
// the tests that tell one such wait from none or from two by time: a loaded
// machine lengthens the work around a wait by seconds (a sign-out that waits
// once took 18.7 s of a 10 s wait on two busy cores), a second wait would
// add all of it.
constexpr std::chrono::milliseconds kLongUserLockWait = 3 * service::kUserLockWait;

FixtureOptions signed_in() {
  FixtureOptions o;
  o.signed_in = true;
  return o;
}

void set_last_user(AppFixture& f, std::string id) {
  f.client->settings.with([&](Settings& settings) { settings.last_user = LastUser{std::move(id), "Old", {}, false}; });
}

json session(AppFixture& f) {
  Answer a = f.call("session");
  EXPECT_TRUE(a.ok) << a.json;
  return json::parse(a.json);
}

TEST(Session, SignedOutClearsTheLastUser) {
  AppFixture f;
  set_last_user(f, "u-7");
  json s = session(f);
  EXPECT_EQ(s, json::parse(R"({"signed_in":false,"online":true,"user":null,"last_user":null,
                               "consent_asked":true,"share_play_data":false})"));
  EXPECT_FALSE(load_settings(f.state_dir()).last_user);
}

TEST(Session, ProfileBecomesTheLastUserInDeclaredOrder) {
  AppFixture f(signed_in());
  Answer a = f.call("session");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.json, R"({"signed_in":true,"online":true,"user":{"id":"u-1","email":"player@example.com",)"
                    R"("display_name":"Player One","roles":["player"],"studios":[],)"
                    R"("consent":{"analytics":true,"ads":false,"diagnostics":false},"locale":null},)"
                    R"("last_user":{"id":"u-1","display_name":"Player One","roles":["player"],"has_studio":false},)"
                    R"("consent_asked":false,"share_play_data":true})");
  Settings saved = load_settings(f.state_dir());
  ASSERT_TRUE(saved.last_user);
  EXPECT_EQ(saved.last_user->id, "u-1");
  EXPECT_TRUE(saved.share_play_data);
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
  EXPECT_EQ(after.st_ino, before.st_ino) << "the settings were written again";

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
  EXPECT_EQ(s["last_user"]["display_name"], "");
  EXPECT_EQ(s["last_user"]["has_studio"], true);
}

TEST(Session, UnreachableServiceKeepsTheUserSignedIn) {
  AppFixture f(signed_in());
  set_last_user(f, "u-7");
  FakeAnswer cut;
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
  f.service.push("GET", "/v1/meta", FakeAnswer::error(500, "boom", "down"));
  EXPECT_EQ(session(f)["online"], true);
  session(f);
  session(f);
  EXPECT_EQ(f.service.requests_to("GET", "/v1/meta").size(), 2u);
}

TEST(Session, DevSignInChecksAndSignsIn) {
  AppFixture f;
  session(f);  // caches the local environment's metadata
  std::string at254 = std::string(252, 'a') + "@b";
  ASSERT_EQ(at254.size(), 254u);
  EXPECT_TRUE(acceptable_email(at254));
  EXPECT_FALSE(acceptable_email(at254 + "c"));
  EXPECT_FALSE(acceptable_email("a\t@b"));
  EXPECT_FALSE(acceptable_email("a\xc2\x85@b"));
  EXPECT_FALSE(acceptable_email("nobody"));
  EXPECT_EQ(f.call("dev_sign_in", {{"email", "nobody"}}).json,
            R"({"code":"enter_email","text":"Enter an e-mail address."})");
  Answer a = f.call("dev_sign_in", {{"email", "player@example.com"}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(f.client->telemetry->account(), "u-1");
  auto login = f.service.requests_to("POST", "/v1/dev/login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(json::parse(login[0].body)["install_id"], f.client->install_id);
  // "client.logged_in" went out with the upload right after the sign-in.
  auto uploads = f.service.requests_to("POST", "/v1/events");
  ASSERT_FALSE(uploads.empty());
  EXPECT_NE(uploads.back().body.find("client.logged_in"), std::string::npos);
  EXPECT_EQ(f.call("access_token").json, "\"a-1\"");
}

TEST(Session, DevSignInOutsideTheLocalEnvironment) {
  AppFixture f;
  f.service.set("GET", "/v1/meta", FakeAnswer::json(200, R"({"env":"production"})"));
  session(f);
  EXPECT_EQ(json::parse(f.call("dev_sign_in", {{"email", "a@b"}}).json)["code"], "local_only");
}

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

// Where no keyring answers, the vault cannot be read at all. The session
// still asks the service for its environment (with no token to send), so
// the local sign-in is offered, and trying it says why it cannot last
// instead of that it does not exist here, without asking the service for a
// session that no one would hold.
TEST(Session, WithNoKeyringTheServiceIsStillAskedAndTheLocalSignInSaysWhy) {
  AppFixture f;
  const content::DepotError no_keyring =
      service::VaultTokenStore::unavailable_error("no Secret Service on the session bus");
  ASSERT_TRUE(service::VaultTokenStore::unavailable(no_keyring));
  f.tokens->fail_load(no_keyring);
  f.tokens->fail_save(no_keyring);
  f.tokens->fail_reach(no_keyring);

  json state = session(f);
  EXPECT_EQ(state["signed_in"], false);
  EXPECT_EQ(state["online"], true);
  auto meta = f.service.requests_to("GET", "/v1/meta");
  ASSERT_EQ(meta.size(), 1u);
  EXPECT_EQ(meta[0].header("Authorization"), std::nullopt);
  EXPECT_TRUE(f.client->meta.with([](const auto& m) { return m.has_value(); }));

  const Answer a = f.call("dev_sign_in", {{"email", "a@b"}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(json::parse(a.json)["code"], "no_keyring") << a.json;
  EXPECT_TRUE(f.service.requests_to("POST", "/v1/dev/login").empty());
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

// The browser's return to the loopback callback of the sign-in page at
// `url`, with a code and the right state, from a thread of its own.
void return_from_browser(const std::string& url) {
  auto param = [&](std::string key) {
    auto at = url.find(key + "=");
    auto end = url.find('&', at);
    return url.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
  };
  std::string redirect = base::percent_decode(param("redirect_uri"));
  std::string state = param("state");
  std::thread([redirect, state] {
    auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port});
    asio::write(socket, asio::buffer("GET /cb?state=" + state + "&code=c-1 HTTP/1.1\r\n\r\n"));
    std::error_code ec;
    std::array<char, 1024> buffer;
    while (!ec) socket.read_some(asio::buffer(buffer), ec);
  }).detach();
}

// The sign-in command's answer: the address of the sign-in page.
std::string started_sign_in(AppFixture& f) {
  Answer a = f.call("sign_in");
  EXPECT_TRUE(a.ok) << a.json;
  json address = json::parse(a.json);
  EXPECT_TRUE(address.is_string() && address.get<std::string>().starts_with(f.service.base_url() + "/auth/client?"))
      << a.json;
  return address.is_string() ? address.get<std::string>() : std::string();
}

TEST(Session, BrowserSignInReportsThroughTheEvent) {
  AppFixture f;
  f.service.set("POST", "/v1/auth/client/token",
                FakeAnswer::json(200, service::testing::token_answer("a-9", "r-9", 3600)));
  // The "browser": follows the sign-in page's redirect target back to the
  // loopback callback.
  f.shell->set_url_hook([](const std::string& url, const Shell::NotOpened&) { return_from_browser(url); });
  const std::string address = started_sign_in(f);
  EXPECT_EQ(f.shell->opened_urls(), std::vector<std::string>{address});
  ASSERT_TRUE(f.shell->wait_for("session-changed", 1, std::chrono::seconds(120)));
  EXPECT_EQ(f.shell->events_named("session-changed")[0].payload, (json{{"ok", true}}));
  EXPECT_TRUE(f.shell->events_named("sign-in-browser-failed").empty());
  EXPECT_EQ(f.call("access_token").json, "\"a-9\"");
}

// A browser that does not open leaves the sign-in waiting for the address
// opened by hand, and the window is told so while it waits, not after.
TEST(Session, ABrowserThatDidNotOpenIsToldWhileTheSignInWaits) {
  AppFixture f;
  f.service.set("POST", "/v1/auth/client/token",
                FakeAnswer::json(200, service::testing::token_answer("a-9", "r-9", 3600)));
  std::promise<Shell::NotOpened> handed;
  f.shell->set_url_hook(
      [&handed](const std::string&, const Shell::NotOpened& not_opened) { handed.set_value(not_opened); });
  const std::string address = started_sign_in(f);
  const Shell::NotOpened not_opened = handed.get_future().get();
  not_opened();
  ASSERT_TRUE(f.shell->wait_for("sign-in-browser-failed", 1, std::chrono::seconds(120)));
  EXPECT_EQ(f.shell->events_named("sign-in-browser-failed")[0].payload, (json{{"url", address}}));

  // The user opens the address by hand: the same sign-in ends signed in.
  return_from_browser(address);
  ASSERT_TRUE(f.shell->wait_for("session-changed", 1, std::chrono::seconds(120)));
  EXPECT_EQ(f.shell->events_named("session-changed")[0].payload, (json{{"ok", true}}));
  // A browser that fails after the sign-in has ended is nothing to tell.
  not_opened();
  EXPECT_EQ(f.shell->events_named("sign-in-browser-failed").size(), 1u);
}

TEST(Session, NewerSignInStopsTheOlderOneWithoutAnEvent) {
  AppFixture f;
  std::vector<Shell::NotOpened> handed;
  f.shell->set_url_hook(
      [&handed](const std::string&, const Shell::NotOpened& not_opened) { handed.push_back(not_opened); });
  const std::string first_address = started_sign_in(f);
  std::shared_ptr<std::atomic<bool>> first = f.client->sign_in_flag.get();
  const std::string second_address = started_sign_in(f);
  EXPECT_NE(first_address, second_address);
  EXPECT_TRUE(first->load());
  // The first sign-in's browser failing now concerns nobody.
  ASSERT_EQ(handed.size(), 2u);
  handed[0]();
  ASSERT_EQ(f.call("sign_in_cancel").json, "null");
  handed[1]();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(f.shell->events_named("session-changed").empty());
  EXPECT_TRUE(f.shell->events_named("sign-in-browser-failed").empty());
}

// The page asks `access_token` before each of its own requests and
// `session` on every reload: while the token endpoint is slow, both answer
// from the token that is still valid instead of waiting for the refresh.
TEST(Session, ASlowRefreshDelaysNeitherAccessTokenNorSession) {
  AppFixture f;
  // Due for a refresh within the minute, but not expired.
  (void)f.tokens->save(service::StoredTokens{"a-0", base::unix_now() + 30, "r-0"}, service::AskUser::no);
  HeldAnswer held;
  f.service.handle("POST", "/v1/auth/client/refresh",
                   held.answering(FakeAnswer::json(200, service::testing::token_answer("a-1", "r-1", 3600))));
  auto first = std::async(std::launch::async, [&] { return f.call("access_token"); });
  held.entered.get_future().wait();

  Answer token = f.call("access_token");
  json state = session(f);
  held.release.set_value();
  EXPECT_EQ(token.json, R"("a-0")");
  EXPECT_EQ(state["signed_in"], true);
  EXPECT_EQ(state["user"]["id"], "u-1");
  EXPECT_EQ(first.get().json, R"("a-1")");
}

// A slow token refresh holds the token cache; a quick command on the event
// loop must not wait for it.
TEST(Session, QuickCommandsNeverWaitForARefresh) {
  AppFixture f(signed_in());
  session(f);  // the client has seen the user signed in
  std::promise<void> locked;
  std::promise<void> release;
  std::thread holder([&] {
    std::lock_guard lock(f.client->api->token_cache().mutex);
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  // The cache stays held until both have answered: one that waited for it
  // would get no answer.
  Answer a =
      f.call("install", {{"game", {{"id", "3f1c9a52-8d4e-4b7a-9c21-5e6f7a8b9c0d"}, {"slug", "g"}, {"title", "G"}}},
                         {"channel", "nightly"}});
  Answer b = f.call("workshop_push",
                    {{"request",
                      {{"folder_token", "t"},
                       {"game_id", "g"},
                       {"slug", "g"},
                       {"channel", "stable"},
                       {"version", "1"},
                       {"exe", "g"},
                       {"charter_version", "1"}}}},
                    std::chrono::seconds(120));
  release.set_value();
  holder.join();
  EXPECT_EQ(json::parse(a.json)["code"], "unknown_channel");
  // Signed in by the cached answer: the push goes on to the folder check.
  EXPECT_EQ(json::parse(b.json)["code"], "pick_folder_again");
}

// One call handed to the bridge as the event loop hands it: how long the
// bridge kept the loop, and the answer with the thread that gave it.
struct Handed {
  std::chrono::steady_clock::duration took{};
  std::future<std::pair<Answer, std::thread::id>> answer;
};

Handed hand_over(AppFixture& f, std::string command) {
  auto promise = std::make_shared<std::promise<std::pair<Answer, std::thread::id>>>();
  Handed h;
  h.answer = promise->get_future();
  auto started = std::chrono::steady_clock::now();
  dispatch(*f.app, Invocation{std::move(command), json::object(), [promise](Answer a) {
                                promise->set_value({std::move(a), std::this_thread::get_id()});
                              }});
  h.took = std::chrono::steady_clock::now() - started;
  return h;
}

// The answer's text, and whether the loop (this thread) gave it.
std::pair<std::string, bool> answer_of(Handed& h) {
  if (h.answer.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return {"no answer in time", false};
  auto [answer, by] = h.answer.get();
  return {answer.json, by == std::this_thread::get_id()};
}

std::pair<std::string, bool> on_loop(std::string json) { return {std::move(json), true}; }
std::pair<std::string, bool> off_loop(std::string json) { return {std::move(json), false}; }

// A token that serves as it is answers on the event loop; one the page
// must not have yet (due for a refresh, or only in the vault) comes from
// the blocking pool.
TEST(Session, AccessTokenAnswersFromTheCacheOnTheLoopAndRefreshesOffIt) {
  AppFixture f;
  (void)f.tokens->save(service::StoredTokens{"a-0", base::unix_now() + 30, "r-0"}, service::AskUser::no);
  f.service.set("POST", "/v1/auth/client/refresh",
                FakeAnswer::json(200, service::testing::token_answer("a-1", "r-1", 3600)));
  Handed due = hand_over(f, "access_token");
  EXPECT_EQ(answer_of(due), off_loop(R"("a-1")"));
  Handed cached = hand_over(f, "access_token");
  EXPECT_EQ(answer_of(cached), on_loop(R"("a-1")"));
  EXPECT_EQ(f.service.requests_to("POST", "/v1/auth/client/refresh").size(), 1u);

  // Signed out: once the vault was found empty, the loop answers without
  // asking it again.
  ASSERT_TRUE(f.call("sign_out").ok);
  Handed first = hand_over(f, "access_token");
  EXPECT_EQ(answer_of(first).first, "null");
  const int loads = f.tokens->calls().load;
  Handed again = hand_over(f, "access_token");
  EXPECT_EQ(answer_of(again), on_loop("null"));
  EXPECT_EQ(f.tokens->calls().load, loads);
}

// Signed out with the service's metadata known, the session needs nothing
// but memory and answers on the loop, as the blocking pool would. A
// remembered user to forget (a write of the settings), a signed-in user (a
// profile to ask for) or a settings lock held elsewhere takes it off the loop.
TEST(Session, ASignedOutSessionAnswersOnTheLoop) {
  AppFixture f;
  set_last_user(f, "u-7");
  Handed forgetting = hand_over(f, "session");
  const auto [signed_out, by_loop] = answer_of(forgetting);
  EXPECT_FALSE(by_loop);
  EXPECT_EQ(json::parse(signed_out)["last_user"], nullptr);
  EXPECT_FALSE(load_settings(f.state_dir()).last_user);
  Handed again = hand_over(f, "session");
  EXPECT_EQ(answer_of(again), on_loop(signed_out));

  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    f.client->settings.with([&](Settings&) {
      held.set_value();
      release.get_future().wait();
    });
  });
  held.get_future().wait();
  Handed waiting = hand_over(f, "session");
  release.set_value();
  holder.join();
  EXPECT_EQ(answer_of(waiting), off_loop(signed_out));

  AppFixture in(signed_in());
  Handed profile = hand_over(in, "session");
  EXPECT_FALSE(answer_of(profile).second);
  Handed still_in = hand_over(in, "session");
  const auto [text, loop] = answer_of(still_in);
  EXPECT_FALSE(loop);
  EXPECT_EQ(json::parse(text)["signed_in"], true);
}

// Tokens can appear in the vault without this client: a keyring that was
// locked (and read as empty) is unlocked, or another process of the user
// signs in. The empty vault is remembered for a few seconds only: until then
// a signed-out session answers on the loop, after that the next one reads
// the vault again and finds the user signed in.
TEST(Session, TokensThatAppearInTheVaultAreSeenOnceTheEmptyVaultIsNoLongerRemembered) {
  AppFixture f;
  EXPECT_EQ(session(f)["signed_in"], false);
  (void)f.tokens->save(service::StoredTokens{"a-0", *f.now + 3600, "r-0"}, service::AskUser::no);
  Handed remembered = hand_over(f, "session");
  const auto [signed_out, on_the_loop] = answer_of(remembered);
  EXPECT_TRUE(on_the_loop);
  EXPECT_EQ(json::parse(signed_out)["signed_in"], false);
  Handed token_remembered = hand_over(f, "access_token");
  EXPECT_EQ(answer_of(token_remembered), on_loop("null"));

  *f.now += 3;
  Handed seen = hand_over(f, "session");
  const auto [text, loop] = answer_of(seen);
  EXPECT_FALSE(loop);
  EXPECT_EQ(json::parse(text)["signed_in"], true);
  EXPECT_EQ(json::parse(text)["user"]["id"], "u-1");
  EXPECT_EQ(f.call("access_token").json, R"("a-0")");
}

// Another process of the user signs in to another account, and its tokens
// replace this one's in the shared vault. When this client next needs a
// token it takes them as a sign-in: the window hears of it, the profile,
// remembered user and telemetry account become the new user's, and what was
// recorded for the first user never goes out under the second.
TEST(Session, AnotherAccountSignedInElsewhereIsASignInHereAndTheWindowIsTold) {
  FixtureOptions options = signed_in();
  options.script_service = false;
  AppFixture f(options);
  f.service.set("GET", "/v1/meta", FakeAnswer::json(200, R"({"env":"local","simulated":[]})"));
  f.service.set("POST", "/v1/events", FakeAnswer::json(200, R"({"accepted":1})"));
  f.service.handle("GET", "/v1/me", [](const service::testing::RecordedRequest& r) {
    return FakeAnswer::json(200,
                            testing::profile_json(r.header("Authorization") == "Bearer b-0" ? "u-2" : "u-1").dump());
  });
  EXPECT_EQ(session(f)["user"]["id"], "u-1");
  ASSERT_TRUE(f.client->telemetry->flush(*f.client->api, true));  // the first start's event
  f.service.clear_requests();
  f.client->telemetry->record("game.viewed", std::nullopt, std::nullopt, json::object());

  ASSERT_TRUE(f.tokens->save(service::StoredTokens{"b-0", 4102444800 + 3600, "s-0", "u-2"}, service::AskUser::no));
  *f.now = 4102444800 - 30;  // the first tokens are due for a refresh
  EXPECT_EQ(f.call("access_token").json, R"("b-0")");
  ASSERT_TRUE(f.shell->wait_for("session-changed", 1, std::chrono::seconds(120)));
  EXPECT_EQ(f.shell->events_named("session-changed")[0].payload, json::parse(R"({"ok":true})"));
  EXPECT_EQ(f.client->telemetry->account(), "u-2");
  EXPECT_EQ(load_settings(f.state_dir()).last_user->id, "u-2");
  EXPECT_EQ(session(f)["user"]["id"], "u-2");

  EXPECT_EQ(f.client->telemetry->flush(*f.client->api, true).value(), 0u);
  EXPECT_TRUE(f.service.requests_to("POST", "/v1/events").empty());
  ASSERT_EQ(f.client->telemetry->queued().size(), 1u);
  EXPECT_EQ(f.client->telemetry->queued()[0].account, "u-1");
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

// The page's looks at the session and its tokens never make the credential
// vault ask the user for access (a locked keyring's unlock dialog): only the
// first look of the run, a sign-in and a sign-out may.
TEST(Session, OnlyTheStartASignInAndASignOutMayAskForTheVault) {
  AppFixture f(signed_in());
  for (int i = 0; i < 3; ++i) {
    session(f);
    ASSERT_TRUE(f.call("access_token").ok);
  }
  EXPECT_EQ(f.tokens->calls().asking, 1);
  ASSERT_TRUE(f.call("sign_out").ok);
  EXPECT_EQ(f.tokens->calls().asking, 2);
  ASSERT_TRUE(f.call("dev_sign_in", {{"email", "a@b"}}).ok);
  session(f);
  EXPECT_EQ(f.tokens->calls().asking, 3);
}

// Where no keyring runs, the vault's failure says so in plain words with a
// code of its own, not in the Secret Service's terms.
TEST(Session, ASignInWithNoKeyringRunningSaysWhereTheSignInIsKept) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = bus ? bus : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmarix-no-bus", 1);
  auto unreachable =
      service::VaultTokenStore("launcher", "http://127.0.0.1:1").save({"a", 1, "r"}, service::AskUser::no);
  if (bus) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // A connection made earlier in the process would still be used.
  if (unreachable) GTEST_SKIP() << "a keyring connection exists already";
  ASSERT_TRUE(unreachable.error().message().starts_with("credential vault unavailable: "))
      << unreachable.error().message();

  AppFixture f;
  session(f);
  f.tokens->fail_save(unreachable.error());
  const Answer a = f.call("dev_sign_in", {{"email", "a@b"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(json::parse(a.json),
            (json{{"code", "no_keyring"},
                  {"text",
                   "Velmarix keeps your sign-in in the desktop keyring, and none is running. Start one (GNOME Keyring "
                   "or KWallet) and sign in again."}}));
}

// Another thread's call into the credential vault holds the token cache:
// the loop hands the call on instead of waiting for it.
TEST(Session, AccessTokenNeverWaitsOnTheLoopForTheTokenCache) {
  AppFixture f(signed_in());
  ASSERT_EQ(f.call("access_token").json, R"("a-0")");
  std::promise<void> locked;
  std::promise<void> release;
  // Set before the holder lets go: a loop that waited for the cache comes
  // back only after it.
  std::atomic<bool> let_go{false};
  std::thread holder([&] {
    std::lock_guard lock(f.client->api->token_cache().mutex);
    locked.set_value();
    // Bounded, so that a loop that waits fails instead of hanging.
    (void)release.get_future().wait_for(std::chrono::seconds(120));
    let_go = true;
  });
  locked.get_future().wait();
  Handed h = hand_over(f, "access_token");
  EXPECT_FALSE(let_go) << "the loop waited for the token cache";
  release.set_value();
  holder.join();
  EXPECT_EQ(answer_of(h), off_loop(R"("a-0")"));
}

}  // namespace
}  // namespace velmarix::app
