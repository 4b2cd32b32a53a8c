#include "app/session.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "app/testing/app_fixture.hpp"
#include "app/testing/session_fixture.hpp"
#include "base/percent_encoding.hpp"
#include "service/testing/api_fixture.hpp"
#include "service/vault_token_store.hpp"
#include "telemetry/telemetry.hpp"

namespace velmarix::app {
namespace {

using nlohmann::json;
using service::testing::FakeAnswer;
using testing::AppFixture;
using testing::FixtureOptions;
using testing::session;
using testing::signed_in;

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

}  // namespace
}  // namespace velmarix::app
