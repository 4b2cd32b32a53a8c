#include "service/tokens.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/endpoints.hpp"
#include "service/store_turn.hpp"
#include "service/testing/api_fixture.hpp"
#include "service/testing/tokens_fixture.hpp"

namespace velmarix::service {
namespace {

using testing::describe;
using testing::FakeAnswer;
using testing::FakeService;
using testing::Fixture;
using testing::HeldRefresh;
using testing::kNow;
using testing::kRefresh;
using testing::MemoryTokenStore;
using testing::RotatingService;

const std::string kExpired = "authentication required: your session has expired: sign in again";

// The tokens a renewal stores after tokens an older build stored with the
// refresh token `from`: the session keeps the name those were known by.
StoredTokens renewed_from(const std::string& from, StoredTokens tokens) {
  tokens.session = session_name(StoredTokens{{}, 0, from});
  return tokens;
}

// What the store holds, but for the session's renewal key, which is random.
std::optional<StoredTokens> keyless(std::optional<StoredTokens> tokens) {
  if (tokens) tokens->renewal_key.reset();
  return tokens;
}

TEST(ValidAccessToken, refreshes_within_sixty_seconds_of_expiry) {
  for (auto [expires_at, refreshed] : {std::pair{kNow + 60, true}, std::pair{kNow + 61, false}}) {
    Fixture f(StoredTokens{"old", expires_at, "r1"});
    f.service.set("POST", kRefresh, FakeAnswer::json(200, testing::token_answer("new", "r2", 3600)));
    auto token = valid_access_token(*f.client, false);
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(**token, refreshed ? "new" : "old");
    EXPECT_EQ(f.refreshes(), refreshed ? 1u : 0u);
    if (refreshed) {
      auto r = f.service.requests_to("POST", kRefresh).at(0);
      EXPECT_EQ(r.body, R"({"refresh_token":"r1"})");
      EXPECT_FALSE(r.header("Authorization"));
      EXPECT_EQ(keyless(f.store->held()), renewed_from("r1", {"new", kNow + 3600, "r2", "u-1"}));
    }
  }
}

TEST(ValidAccessToken, expired_token_without_refresh_token_goes_out_until_the_service_refuses_it) {
  Fixture f(StoredTokens{"stale", kNow - 10, ""});
  f.service.set("GET", "/v1/me", FakeAnswer::error(401, "unauthorized", "expired"));
  auto me = get_me(*f.client);
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().message(), kExpired);
  auto calls = f.service.requests_to("GET", "/v1/me");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer stale");
  EXPECT_EQ(f.refreshes(), 0u);
  EXPECT_FALSE(f.store->held());
  EXPECT_FALSE(is_signed_in(*f.client));
}

TEST(ValidAccessToken, a_refused_refresh_forgets_the_tokens_even_if_clear_fails) {
  for (int status : {401, 403}) {
    Fixture f(StoredTokens{"old", kNow, "r1"});
    f.service.set("POST", kRefresh, FakeAnswer::error(status, "invalid_grant", "revoked"));
    auto token = valid_access_token(*f.client, false);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), kExpired);
    EXPECT_FALSE(f.store->held());
    EXPECT_FALSE(is_signed_in(*f.client));

    Fixture g(StoredTokens{"old", kNow, "r1"});
    g.service.set("POST", kRefresh, FakeAnswer::json(status, ""));
    g.store->fail_clear(content::DepotError::Other{"vault locked"});
    auto again = valid_access_token(*g.client, false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), kExpired);
    EXPECT_EQ(g.store->calls().clear, 1);
  }
}

TEST(ValidAccessToken, a_failed_refresh_keeps_the_tokens_for_the_next_try) {
  Fixture f(StoredTokens{"old", kNow, "r1"});
  f.service.push("POST", kRefresh, FakeAnswer::error(500, "boom", "try later"));
  f.service.push("POST", kRefresh, FakeAnswer::json(200, R"({"access_token":"x"})"));
  f.service.set("POST", kRefresh, FakeAnswer::json(200, testing::token_answer("new", "r2", 3600)));

  auto first = get_me(*f.client);
  ASSERT_FALSE(first);
  EXPECT_EQ(describe(first.error()), describe(content::DepotError::Server{500, "boom", "try later"}));
  auto second = get_me(*f.client);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().message().starts_with("unexpected answer from the server: missing field `refresh_token`"))
      << second.error().message();
  EXPECT_EQ(f.store->held(), (StoredTokens{"old", kNow, "r1"}));
  EXPECT_EQ(f.service.requests_to("GET", "/v1/me").size(), 0u);

  ASSERT_TRUE(get_me(*f.client));
  EXPECT_EQ(f.refreshes(), 3u);
  EXPECT_EQ(f.service.requests_to("GET", "/v1/me").at(0).header("Authorization"), "Bearer new");
}

TEST(ValidAccessToken, rotated_tokens_stay_in_use_when_the_store_cannot_save_them) {
  Fixture f(StoredTokens{"old", kNow, "r1"});
  f.service.set("POST", kRefresh, FakeAnswer::json(200, testing::token_answer("new", "r2", 3600)));
  f.store->fail_save(content::DepotError::Other{"cannot write the credential vault: full"});
  // The old refresh token is spent at the service; the new ones carry on,
  // from the first call on.
  auto token = valid_access_token(*f.client, false);
  ASSERT_TRUE(token) << describe(token.error());
  EXPECT_EQ(**token, "new");
  auto next = valid_access_token(*f.client, false);
  ASSERT_TRUE(next);
  EXPECT_EQ(**next, "new");
  EXPECT_EQ(f.refreshes(), 1u);
  // The store still holds the spent token, which is not taken for another
  // process's newer one when the new tokens come due.
  f.store->fail_save(std::nullopt);
  f.service.set("POST", kRefresh, FakeAnswer::json(200, testing::token_answer("newer", "r3", 3600)));
  f.now->store(kNow + 3600);
  auto due = valid_access_token(*f.client, false);
  ASSERT_TRUE(due) << describe(due.error());
  EXPECT_EQ(**due, "newer");
  EXPECT_EQ(f.service.requests_to("POST", kRefresh).back().body, R"({"refresh_token":"r2"})");
}

TEST(ValidAccessToken, a_huge_lifetime_saturates_instead_of_wrapping) {
  Fixture f(StoredTokens{"old", kNow, "r1"});
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  f.service.set("POST", kRefresh, FakeAnswer::json(200, testing::token_answer("new", "r2", kMax - 5)));
  ASSERT_TRUE(valid_access_token(*f.client, false));
  EXPECT_EQ(f.store->held()->access_expires_at, kMax);
  ASSERT_TRUE(valid_access_token(*f.client, false));
  EXPECT_EQ(f.refreshes(), 1u);
}

TEST(ValidAccessToken, concurrent_requests_share_one_refresh) {
  Fixture f(StoredTokens{"old", kNow, "r1"});
  FakeAnswer slow = FakeAnswer::json(200, testing::token_answer("new", "r2", 3600));
  slow.delay = std::chrono::milliseconds(200);
  f.service.set("POST", kRefresh, slow);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (get_me(*f.client)) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(f.refreshes(), 1u);
}

TEST(ValidAccessToken, a_slow_refresh_holds_up_no_caller_whose_token_is_still_valid) {
  // Due for a refresh (within 60 s of expiry) but not expired yet.
  Fixture f(StoredTokens{"old", kNow + 30, "r1"});
  HeldRefresh held;
  held.install(f.service, FakeAnswer::json(200, testing::token_answer("new", "r2", 3600)));
  auto refreshing = std::async(std::launch::async, [&] { return valid_access_token(*f.client, false); });
  held.entered.get_future().wait();

  // While the service has not answered, the cached token still serves.
  auto during = valid_access_token(*f.client, false);
  ASSERT_TRUE(during) << describe(during.error());
  EXPECT_EQ(**during, "old");
  EXPECT_TRUE(is_signed_in(*f.client));
  auto me = get_me(*f.client);
  ASSERT_TRUE(me) << describe(me.error());
  EXPECT_EQ(f.service.requests_to("GET", "/v1/me").at(0).header("Authorization"), "Bearer old");

  held.release.set_value();
  auto refreshed = refreshing.get();
  ASSERT_TRUE(refreshed) << describe(refreshed.error());
  EXPECT_EQ(**refreshed, "new");
  EXPECT_EQ(**valid_access_token(*f.client, false), "new");
  EXPECT_EQ(keyless(f.store->held()), renewed_from("r1", {"new", kNow + 3600, "r2", "u-1"}));
  EXPECT_EQ(f.refreshes(), 1u);
}

TEST(ValidAccessToken, a_cancel_ends_a_request_whose_refresh_the_service_holds) {
  // The held answer outlives the fake service: the cancelled request leaves
  // the service's handler waiting on it until the service stops.
  HeldRefresh held;
  // Expired: the request needs the new token, and so does every other one.
  Fixture f(StoredTokens{"old", kNow, "r1"});
  held.install(f.service, FakeAnswer::json(200, testing::token_answer("new", "r2", 3600)));
  f.service.set("GET", "/v1/games/g-1", FakeAnswer::json(200, "{}"));
  std::atomic<bool> cancel_own{false};
  auto own = std::async(std::launch::async, [&] {
    return request_text(*f.client, "GET", "/v1/games/g-1", std::nullopt, kAnswerLimit, &cancel_own);
  });
  held.entered.get_future().wait();

  // A request that waits for that refresh ends on its own cancel, too.
  std::atomic<bool> cancel_waiting{true};
  auto waiting = valid_access_token(*f.client, false, {}, &cancel_waiting);
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(waiting.error().is<content::DepotError::Cancelled>()) << describe(waiting.error());

  // Both end before the service answers the refresh.
  cancel_own = true;
  auto answer = own.get();
  held.release.set_value();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is<content::DepotError::Cancelled>()) << describe(answer.error());
  EXPECT_TRUE(f.service.requests_to("GET", "/v1/games/g-1").empty());
}

TEST(ValidAccessToken, requests_refused_together_share_one_forced_refresh) {
  FakeService service;
  RotatingService rotating(service);
  auto store = std::make_shared<MemoryTokenStore>();
  // Still valid by its expiry, but the service already moved to generation 1.
  (void)store->save(StoredTokens{"a0", kNow + 3600, "r1"}, AskUser::no);
  ApiClientOptions options;
  options.clock = [] { return kNow; };
  ApiClientPtr client = testing::client_for(service, testing::stored(store), options);

  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto me = get_me(*client);
      if (me) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(service.requests_to("POST", kRefresh).size(), 1u);
  ASSERT_TRUE(store->held());
  EXPECT_EQ(store->held()->access_token, "a2");
}

// A job paused or cancelled while the service's answer to its refresh is on
// the way: the service has rotated the tokens already. The job stops at
// once; the refresh runs on and keeps what the service answered, and the
// next job that needs a token waits for it (its own cancel ending that wait
// at once) instead of sending the spent refresh token, a replay that would
// end the session.
TEST(ValidAccessToken, a_cancel_during_a_refresh_stops_the_caller_and_the_refresh_keeps_the_rotated_tokens) {
  HeldRefresh held;
  Fixture f(RotatingService::first(kNow), false);
  RotatingService rotating(f.service, &held);
  std::atomic<bool> paused{false};
  auto job = std::async(std::launch::async,
                        [&] { return request_text(*f.client, "GET", "/v1/me", std::nullopt, kAnswerLimit, &paused); });
  held.entered.get_future().wait();

  // Well before the held answer comes (it waits for the release).
  const auto stops_at_once = [](std::atomic<bool>& flag, auto& call) {
    flag = true;
    return call.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  };
  ASSERT_TRUE(stops_at_once(paused, job));
  auto stopped = job.get();
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is<content::DepotError::Cancelled>()) << describe(stopped.error());

  std::atomic<bool> cancel_next{false};
  auto next = std::async(std::launch::async, [&] { return valid_access_token(*f.client, false, {}, &cancel_next); });
  auto waiting = std::async(std::launch::async, [&] { return get_me(*f.client); });
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  ASSERT_TRUE(stops_at_once(cancel_next, next));
  EXPECT_TRUE(next.get().error().is<content::DepotError::Cancelled>());

  held.release.set_value();
  auto me = waiting.get();
  ASSERT_TRUE(me) << describe(me.error());
  EXPECT_EQ(f.refreshes(), 1u);
  EXPECT_EQ(rotating.replays(), 0);
  EXPECT_EQ(keyless(f.store->held()), renewed_from("r1", {"a2", kNow + 3600, "r2", "u-1"}));
}

}  // namespace
}  // namespace velmarix::service
