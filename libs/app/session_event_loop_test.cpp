#include "app/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app/testing/app_fixture.hpp"
#include "app/testing/session_fixture.hpp"
#include "base/time_text.hpp"
#include "service/testing/api_fixture.hpp"
#include "service/testing/held_answer.hpp"

namespace velmarix::app {
namespace {

using nlohmann::json;
using service::testing::FakeAnswer;
using service::testing::HeldAnswer;
using testing::AppFixture;
using testing::session;
using testing::set_last_user;
using testing::signed_in;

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
