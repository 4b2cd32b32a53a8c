#include "service/tokens.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/file_lock.hpp"
#include "platform/mutex.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/endpoints.hpp"
#include "service/store_turn.hpp"
#include "service/testing/api_fixture.hpp"

namespace velmarix::service {
namespace {

using testing::describe;
using testing::FakeAnswer;
using testing::FakeService;
using testing::MemoryTokenStore;

constexpr std::uint64_t kNow = 1'800'000'000;
const std::string kRefresh = "/v1/auth/client/refresh";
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

struct Fixture {
  FakeService service;
  std::shared_ptr<MemoryTokenStore> store;
  // The client's clock, kNow unless a test moves it.
  std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(kNow);
  ApiClientPtr client;

  // `scripted_me`: GET /v1/me always answers the profile (else a handler of
  // the test answers it).
  explicit Fixture(std::optional<StoredTokens> held, bool scripted_me = true,
                   std::chrono::milliseconds user_lock_wait = kUserLockWait)
      : store(std::make_shared<MemoryTokenStore>()) {
    if (held) (void)store->save(*held, AskUser::no);
    ApiClientOptions options;
    options.clock = [now = now] { return now->load(); };
    options.user_lock_wait = user_lock_wait;
    client = testing::client_for(service, testing::stored(store), options);
    if (scripted_me) service.set("GET", "/v1/me", FakeAnswer::json(200, R"({"id":"u-1"})"));
  }
  std::size_t refreshes() const { return service.requests_to("POST", kRefresh).size(); }
  bool caches_tokens() const {
    auto& cache = client->token_cache();
    platform::MutexLock lock(cache.mutex);
    return cache.tokens.has_value();
  }
};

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

// A token endpoint that answers only when the test lets it: the refresh is
// then known to be under way for as long as the test needs.
struct HeldRefresh {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::once_flag first;
  // How long the answer waits for the release at most, so that a fault
  // cannot hang the suite.
  std::chrono::seconds cap{120};

  // In the service's handler: the first answer waits for the release.
  void hold() {
    bool held = false;
    std::call_once(first, [&] {
      held = true;
      entered.set_value();
    });
    if (held) (void)released.wait_for(cap);
  }
  void install(FakeService& service, FakeAnswer answer) {
    service.handle("POST", kRefresh, [this, answer](const testing::RecordedRequest&) {
      hold();
      return answer;
    });
  }
};

// A service that rotates its tokens: the session's tokens of generation g are
// "a{g}" and "r{g}", only the newest access token is honoured, a refresh
// token works once, and a spent one sent again is taken for a replay that
// ends the session. A refresh's answer is decided as it arrives and may then
// be held on its way back (`held`).
class RotatingService {
 public:
  explicit RotatingService(FakeService& service, HeldRefresh* held = nullptr) : held_(held) {
    service.handle("GET", "/v1/me", [this](const testing::RecordedRequest& r) {
      platform::MutexLock lock(mutex_);
      if (ended_ || r.header("Authorization") != "Bearer a" + std::to_string(generation_)) {
        return FakeAnswer::error(401, "unauthorized", "token revoked");
      }
      return FakeAnswer::json(200, R"({"id":"u-1"})");
    });
    service.handle("POST", kRefresh, [this](const testing::RecordedRequest& r) {
      FakeAnswer answer = rotate(nlohmann::json::parse(r.body).value("refresh_token", ""));
      if (held_) held_->hold();
      return answer;
    });
  }

  // The tokens the store holds at the start.
  static StoredTokens first(std::uint64_t expires_at) { return {"a1", expires_at, "r1"}; }
  // Another process of the user signs in anew: a new session begins.
  StoredTokens sign_in_elsewhere(std::uint64_t expires_at) {
    platform::MutexLock lock(mutex_);
    ended_ = false;
    generation_ += 100;
    return {"a" + std::to_string(generation_), expires_at, "r" + std::to_string(generation_)};
  }
  void end_session() {
    platform::MutexLock lock(mutex_);
    ended_ = true;
  }
  int replays() const {
    platform::MutexLock lock(mutex_);
    return replays_;
  }

 private:
  FakeAnswer rotate(const std::string& refresh_token) {
    platform::MutexLock lock(mutex_);
    if (!ended_ && refresh_token == "r" + std::to_string(generation_)) {
      const std::string g = std::to_string(++generation_);
      return FakeAnswer::json(200, testing::token_answer("a" + g, "r" + g, 3600));
    }
    if (!ended_) {
      ++replays_;
      ended_ = true;
    }
    return FakeAnswer::error(401, "invalid_refresh_token", "the session has ended: sign in again");
  }

  HeldRefresh* held_;
  mutable platform::Mutex mutex_;
  int generation_ GUARDED_BY(mutex_) = 1;
  bool ended_ GUARDED_BY(mutex_) = false;
  int replays_ GUARDED_BY(mutex_) = 0;
};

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

// cached_access_token's answer that the token `t` serves as it is.
std::optional<std::optional<std::string>> served(std::string t) { return std::optional<std::string>(std::move(t)); }

// What may be answered without the store, a refresh or a wait for the lock
// is exactly what valid_access_token would hand out from the cache.
TEST(CachedAccessToken, answers_only_a_token_that_serves_as_it_is) {
  struct Case {
    const char* name;
    StoredTokens held;
    bool refresh_fails;  // the filling call's refresh fails, leaving the tokens cached
    std::optional<std::optional<std::string>> expected;
  };
  const Case cases[] = {
      {"valid beyond the margin", {"old", kNow + 61, "r1"}, false, served("old")},
      {"due for a refresh", {"old", kNow + 60, "r1"}, true, std::nullopt},
      {"expired, nothing to refresh with", {"stale", kNow - 10, ""}, false, served("stale")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.held);
    f.service.set("POST", kRefresh, FakeAnswer::error(500, "boom", "try later"));
    // Nothing cached yet: only the store could tell, and it is not asked.
    EXPECT_EQ(cached_access_token(*f.client), std::nullopt);
    EXPECT_EQ(f.store->calls().load, 0);
    EXPECT_EQ(valid_access_token(*f.client, false).has_value(), !c.refresh_fails);
    const int loads = f.store->calls().load;
    EXPECT_EQ(cached_access_token(*f.client), c.expected);
    EXPECT_EQ(f.store->calls().load, loads);
  }
}

// Signed out, the store is read once: for a few seconds after that every
// check, the loop's included, knows it holds nothing, unless a sign-in keeps
// tokens; a session the service ended sends the next check to the store
// again.
TEST(CachedAccessToken, an_empty_store_is_read_once_for_a_few_seconds_or_until_a_sign_in) {
  Fixture f(std::nullopt);
  f.service.set("POST", "/v1/dev/login", FakeAnswer::json(200, testing::token_answer("a1", "", 3600)));
  EXPECT_EQ(cached_access_token(*f.client), std::nullopt);
  EXPECT_FALSE(is_signed_in(*f.client));
  EXPECT_EQ(*valid_access_token(*f.client, false), std::nullopt);
  f.now->store(kNow + 2);
  EXPECT_EQ(cached_access_token(*f.client), std::optional<std::optional<std::string>>(std::in_place));
  EXPECT_TRUE(known_signed_out(*f.client));
  EXPECT_EQ(f.store->calls().load, 1);

  ASSERT_TRUE(dev_login(*f.client, "dev@example.com", "install-1", "launcher"));
  EXPECT_TRUE(is_signed_in(*f.client));
  EXPECT_EQ(cached_access_token(*f.client), served("a1"));

  // The service refuses the token, and there is nothing to refresh with
  // (the store, read once more before the session is given up, holds the
  // same tokens, and once more before it is cleared of them).
  EXPECT_FALSE(valid_access_token(*f.client, true));
  EXPECT_EQ(f.store->calls().load, 3);
  EXPECT_EQ(cached_access_token(*f.client), std::nullopt);
  EXPECT_FALSE(is_signed_in(*f.client));
  EXPECT_EQ(f.store->calls().load, 4);
}

// The store is shared: tokens appear in it without this client (a keyring
// that read as empty until it was unlocked, another process of the user
// signing in). Once the mark of the empty store has run out, every kind of
// check reads the store again and finds them.
TEST(CachedAccessToken, tokens_that_appear_in_the_store_are_seen_once_the_empty_mark_runs_out) {
  struct Check {
    const char* name;
    std::function<bool(const ApiClient&)> sees_tokens;
  };
  const Check checks[] =
      {
          {"is_signed_in", [](const ApiClient& c) { return is_signed_in(c); }},
          {"valid_access_token",
           [](const ApiClient& c) {
    auto token = valid_access_token(c, false);
    return token && *token == std::optional<std::string>("elsewhere");
           }},
          {"cached_access_token, then the store",
           [](const ApiClient& c) {
    return !cached_access_token(c) && !known_signed_out(c) && valid_access_token(c, false).has_value();
           }},
              };
  for (const auto& check : checks) {
    SCOPED_TRACE(check.name);
    Fixture f(std::nullopt);
    EXPECT_FALSE(is_signed_in(*f.client));
    ASSERT_TRUE(f.store->save(StoredTokens{"elsewhere", kNow + 3600, "r1"}, AskUser::no));
    EXPECT_TRUE(known_signed_out(*f.client));
    f.now->store(kNow + 3);
    EXPECT_TRUE(check.sees_tokens(*f.client));
    EXPECT_TRUE(is_signed_in(*f.client));
    EXPECT_FALSE(known_signed_out(*f.client));
  }
  // A clock set back ends the mark as well.
  Fixture f(std::nullopt);
  EXPECT_FALSE(is_signed_in(*f.client));
  ASSERT_TRUE(f.store->save(StoredTokens{"elsewhere", kNow + 3600, "r1"}, AskUser::no));
  f.now->store(kNow - 1);
  EXPECT_TRUE(is_signed_in(*f.client));
}

TEST(CachedAccessToken, never_waits_for_the_lock) {
  Fixture f(StoredTokens{"old", kNow + 3600, "r1"});
  ASSERT_TRUE(valid_access_token(*f.client, false));
  std::lock_guard held(f.client->token_cache().mutex);
  auto cached = std::async(std::launch::async, [&] { return cached_access_token(*f.client); });
  ASSERT_EQ(cached.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_EQ(cached.get(), std::nullopt);
}

TEST(CachedAccessToken, during_a_refresh_only_an_unexpired_token_serves) {
  for (auto [expires_at, serves] : {std::pair{kNow + 30, true}, std::pair{kNow, false}}) {
    Fixture f(StoredTokens{"old", expires_at, "r1"});
    HeldRefresh held;
    held.install(f.service, FakeAnswer::json(200, testing::token_answer("new", "r2", 3600)));
    auto refreshing = std::async(std::launch::async, [&] { return valid_access_token(*f.client, false); });
    held.entered.get_future().wait();
    auto cached = cached_access_token(*f.client);
    held.release.set_value();
    EXPECT_EQ(cached, serves ? served("old") : std::nullopt);
    ASSERT_TRUE(refreshing.get());
    EXPECT_EQ(cached_access_token(*f.client), served("new"));
  }
}

TEST(ValidAccessToken, a_sign_out_during_a_refresh_stays_signed_out) {
  for (const bool refused : {false, true}) {
    Fixture f(StoredTokens{"old", kNow + 30, "r1"});
    f.service.set("POST", "/v1/auth/client/revoke", FakeAnswer::json(200, "{}"));
    HeldRefresh held;
    held.install(f.service, refused ? FakeAnswer::error(401, "unauthorized", "spent")
                                    : FakeAnswer::json(200, testing::token_answer("new", "r2", 3600)));
    auto refreshing = std::async(std::launch::async, [&] { return valid_access_token(*f.client, false); });
    held.entered.get_future().wait();
    ASSERT_TRUE(revoke_session(*f.client));
    held.release.set_value();

    // The refresh's answer belongs to the ended session and is dropped.
    auto after = refreshing.get();
    ASSERT_TRUE(after) << describe(after.error());
    EXPECT_FALSE(*after) << "handed out " << **after;
    EXPECT_FALSE(is_signed_in(*f.client));
    EXPECT_FALSE(f.store->held());
    EXPECT_FALSE(f.caches_tokens());
  }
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

// Two processes of the user share the store. Another one ended the session
// and signed in anew while this one's refresh was on its way: the service
// refuses the old refresh token, and the store holds the new session, which
// this client takes instead of clearing it.
TEST(ValidAccessToken, a_refused_refresh_takes_the_session_another_process_stored_instead_of_clearing_it) {
  HeldRefresh held;
  Fixture f(RotatingService::first(kNow), false);
  RotatingService rotating(f.service, &held);
  rotating.end_session();
  auto refreshing = std::async(std::launch::async, [&] { return get_me(*f.client); });
  held.entered.get_future().wait();
  const StoredTokens elsewhere = rotating.sign_in_elsewhere(kNow + 3600);
  ASSERT_TRUE(f.store->save(elsewhere, AskUser::no));
  held.release.set_value();

  auto me = refreshing.get();
  ASSERT_TRUE(me) << describe(me.error());
  EXPECT_EQ(f.store->held(), elsewhere);
  EXPECT_EQ(f.service.requests_to("GET", "/v1/me").back().header("Authorization"), "Bearer " + elsewhere.access_token);
}

// Processes of the user sharing one store, each with a token cache of its
// own; the store's turn is taken through the lock file in `dir`.
struct Processes {
  platform::testing::TempDir dir;
  FakeService service;
  std::shared_ptr<MemoryTokenStore> vault;
  ApiClientOptions options;

  explicit Processes(StoredTokens held) : vault(std::make_shared<MemoryTokenStore>(std::move(held))) {
    vault->set_lock_file(lock());
    options.clock = [] { return kNow; };
  }
  std::filesystem::path lock() const { return dir.path() / "vault.lock"; }
  ApiClientPtr start() { return testing::client_for(service, testing::stored(vault), options); }
};

// A sign-in answer of the user `user`.
std::string sign_in_answer(std::string_view access, std::string_view refresh, std::string_view user) {
  return nlohmann::json{{"access_token", access},
                        {"refresh_token", refresh},
                        {"expires_in", 3600},
                        {"user", {{"id", user}}}}
      .dump();
}

// A renewal in one window holds the turn while the service takes longer to
// answer than a sign-in in another window waits for it (a slow network).
// The sign-in goes on without the turn and keeps its session; the renewal's
// answer, arriving after it, is dropped, and the renewing window takes the
// sign-in's session: every window, and every new one, goes on as the user
// who signed in.
TEST(TokenStoreContract, a_renewal_that_outlives_a_sign_in_elsewhere_does_not_undo_it) {
  Processes p(StoredTokens{"pat-a1", kNow + 30, "pat-r1", "pat", new_session_id()});
  HeldRefresh held;
  held.install(p.service, FakeAnswer::json(200, sign_in_answer("pat-a2", "pat-r2", "pat")));
  p.service.set("POST", "/v1/dev/login", FakeAnswer::json(200, sign_in_answer("kai-a1", "kai-r1", "kai")));
  auto renewing = p.start();
  auto signing_in = p.start();
  auto renewal = std::async(std::launch::async, [&] { return valid_access_token(*renewing, false); });
  held.entered.get_future().wait();  // the renewal holds the turn, its request under way

  auto signed_in = dev_login(*signing_in, "kai@example.com", "install-1", "launcher");
  ASSERT_TRUE(signed_in) << describe(signed_in.error());
  ASSERT_EQ(p.vault->held()->account, "kai");
  held.release.set_value();

  auto renewed = renewal.get();
  ASSERT_TRUE(renewed) << describe(renewed.error());
  EXPECT_EQ(*renewed, "kai-a1");
  EXPECT_EQ(p.vault->held()->access_token, "kai-a1");
  EXPECT_EQ(valid_access_token(*signing_in, false).value_or(std::nullopt), "kai-a1");
  EXPECT_EQ(valid_access_token(*p.start(), false).value_or(std::nullopt), "kai-a1");
  EXPECT_EQ(p.service.requests_to("POST", kRefresh).size(), 1u);
}

// A window that has not seen another window's sign-in as another person yet
// signs out: it ends its own session, and the other one stays, in the store
// and in the window that signed in.
TEST(SignOut, ends_its_own_session_and_leaves_another_accounts_sign_in) {
  Processes p(StoredTokens{"pat-a1", kNow + 3600, "pat-r1", "pat", new_session_id()});
  p.service.set("POST", "/v1/auth/client/revoke", FakeAnswer::json(200, "{}"));
  p.service.set("POST", "/v1/dev/login", FakeAnswer::json(200, sign_in_answer("kai-a1", "kai-r1", "kai")));
  auto pats = p.start();
  ASSERT_EQ(valid_access_token(*pats, false).value_or(std::nullopt), "pat-a1");
  auto kais = p.start();
  ASSERT_TRUE(dev_login(*kais, "kai@example.com", "install-1", "launcher"));

  SignOut out = sign_out(*pats);
  ASSERT_TRUE(out.revoked) << describe(out.revoked.error());
  ASSERT_TRUE(out.cleared) << describe(out.cleared.error());
  auto revokes = p.service.requests_to("POST", "/v1/auth/client/revoke");
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(revokes[0].header("Authorization"), "Bearer pat-a1");
  EXPECT_EQ(p.vault->held()->access_token, "kai-a1");
  EXPECT_EQ(valid_access_token(*kais, false).value_or(std::nullopt), "kai-a1");
  EXPECT_EQ(valid_access_token(*p.start(), false).value_or(std::nullopt), "kai-a1");
}

// Two windows sign out of one session at once while a third holds the turn.
// The service ends the session at the first revoke and refuses the second's
// token (or the second sees the first's mark before it sends): the second
// learns from that mark that the session is over, without waiting for the
// turn's renewal, and says the session ended.
TEST(SignOut, a_second_sign_out_at_once_learns_the_session_ended_while_a_third_holds_the_turn) {
  Processes p(StoredTokens{"a1", kNow + 3600, "r1", "u-1", new_session_id()});
  std::atomic<int> revokes{0};
  p.service.handle("POST", "/v1/auth/client/revoke", [&](const testing::RecordedRequest&) {
    if (revokes++ == 0) return FakeAnswer::json(200, "{}");
    return FakeAnswer::error(401, "unauthorized", "token revoked");
  });
  p.service.set("POST", kRefresh, FakeAnswer::json(200, testing::token_answer("a2", "r2", 3600)));
  auto one = p.start();
  auto two = p.start();
  ASSERT_TRUE(valid_access_token(*one, false));
  ASSERT_TRUE(valid_access_token(*two, false));
  auto third = platform::FileLock::acquire(p.lock(), std::chrono::milliseconds(0));
  ASSERT_TRUE(third);

  auto first = std::async(std::launch::async, [&] { return sign_out(*one); });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (revokes.load() == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  SignOut second = sign_out(*two);
  EXPECT_TRUE(second.revoked) << describe(second.revoked.error());
  EXPECT_TRUE(second.cleared) << describe(second.cleared.error());
  SignOut first_out = first.get();
  EXPECT_TRUE(first_out.revoked) << describe(first_out.revoked.error());
  // The second sends its revoke only when the first had not marked the
  // session yet.
  EXPECT_LE(revokes.load(), 2);
  EXPECT_TRUE(p.service.requests_to("POST", kRefresh).empty());
  EXPECT_FALSE(p.vault->held());
}

// A folder of the user's own stands where the ended sessions are marked. A
// sign-out the service did not hear of still marks its session, as the lock
// file's place is cleared of such an entry: the window that holds the
// session does not renew it.
TEST(SignOut, a_folder_at_the_marks_name_is_replaced_and_the_session_marked) {
  Processes p(StoredTokens{"a1", kNow + 3600, "r1", "u-1", new_session_id()});
  std::filesystem::create_directories(p.dir.path() / "vault.ended" / "x");
  FakeAnswer cut;
  cut.close_without_answer = true;
  p.service.set("POST", "/v1/auth/client/revoke", cut);
  p.service.set("POST", kRefresh, FakeAnswer::json(200, testing::token_answer("a2", "r2", 3600)));
  auto holder = p.start();
  ASSERT_TRUE(valid_access_token(*holder, false));
  auto leaving = p.start();
  SignOut out = sign_out(*leaving);
  ASSERT_FALSE(out.revoked);
  EXPECT_EQ(out.revoked.error().kind(), content::DepotError::Kind::Network);
  EXPECT_TRUE(out.marked) << describe(out.marked.error());
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(p.dir.path() / "vault.ended")));

  auto token = valid_access_token(*holder, true);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().kind(), content::DepotError::Kind::Auth);
  EXPECT_TRUE(p.service.requests_to("POST", kRefresh).empty());
  EXPECT_FALSE(p.vault->held());
}

// Another process of the user stored tokens while this client's were about
// to expire. Under the same account they carry its session on; under another
// account, or one an older build did not name, they are that process's
// sign-in: a new session here too, which the listener hears of. Either way
// the stored tokens go out and the spent refresh token is never sent.
TEST(ValidAccessToken, tokens_another_process_stored_continue_the_session_only_under_the_same_account) {
  struct Case {
    std::optional<std::string> cached;
    std::optional<std::string> stored;
    bool same_session;
  };
  const Case cases[] = {
      {"u-1", "u-1", true},
      {"u-1", "u-2", false},
      {"u-1", std::nullopt, false},
      {std::nullopt, "u-1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cached.value_or("-") + " then " + c.stored.value_or("-"));
    Fixture f(StoredTokens{"a1", kNow + 600, "r1", c.cached});
    std::atomic<int> told{0};
    set_session_listener(*f.client, [&] { ++told; });
    ASSERT_TRUE(valid_access_token(*f.client, false));  // the cache holds "a1" now
    const std::uint64_t session = session_generation(*f.client);
    ASSERT_TRUE(f.store->save(StoredTokens{"b1", kNow + 3600, "s1", c.stored}, AskUser::no));
    *f.now = kNow + 590;

    auto token = valid_access_token(*f.client, false);
    ASSERT_TRUE(token && *token);
    EXPECT_EQ(**token, "b1");
    EXPECT_EQ(f.refreshes(), 0u);
    EXPECT_EQ(session_generation(*f.client) == session, c.same_session);
    EXPECT_EQ(told.load(), c.same_session ? 0 : 1);
  }
}

// A request that belongs to one user (their queued events) never goes out
// with another user's tokens, nor with tokens whose user is not known yet,
// until the service's profile has named it.
TEST(RequestJsonAs, goes_out_only_with_the_named_users_tokens) {
  Fixture f(StoredTokens{"a1", kNow + 3600, "r1", "u-2"});
  f.service.set("POST", "/v1/events", FakeAnswer::json(200, "{}"));
  auto refused = request_json_as(*f.client, "u-1", "POST", "/v1/events", nlohmann::json::object());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<content::DepotError::Auth>()) << describe(refused.error());
  EXPECT_TRUE(request_json_as(*f.client, "u-2", "POST", "/v1/events", nlohmann::json::object()));

  Fixture unnamed(StoredTokens{"a1", kNow + 3600, "r1"});
  unnamed.service.set("POST", "/v1/events", FakeAnswer::json(200, "{}"));
  EXPECT_FALSE(request_json_as(*unnamed.client, "u-1", "POST", "/v1/events", nlohmann::json::object()));
  confirm_account(*unnamed.client, session_generation(*unnamed.client), "u-1");
  EXPECT_TRUE(request_json_as(*unnamed.client, "u-1", "POST", "/v1/events", nlohmann::json::object()));
  EXPECT_EQ(f.service.requests_to("POST", "/v1/events").size() +
                unnamed.service.requests_to("POST", "/v1/events").size(),
            2u);
}

// A store whose calls take a while and which notes when two of them overlap:
// the token logic promises to call its store one call at a time.
class SlowStore final : public TokenStore {
 public:
  content::Result<std::optional<StoredTokens>> load(AskUser ask) override {
    Call call(*this);
    return inner.load(ask);
  }
  content::Status save(const StoredTokens& tokens, AskUser ask) override {
    Call call(*this);
    return inner.save(tokens, ask);
  }
  content::Status clear(AskUser ask) override {
    Call call(*this);
    return inner.clear(ask);
  }

  MemoryTokenStore inner;
  std::atomic<bool> overlapped{false};
  std::atomic<int> calls{0};

 private:
  struct Call {
    explicit Call(SlowStore& s) : store(s) {
      ++store.calls;
      if (store.in_call.fetch_add(1) != 0) store.overlapped = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~Call() { store.in_call.fetch_sub(1); }
    SlowStore& store;
  };
  std::atomic<int> in_call{0};
};

TEST(TokenStoreContract, a_sign_in_during_a_refresh_waits_and_leaves_cache_and_store_agreeing) {
  FakeService service;
  auto store = std::make_shared<SlowStore>();
  (void)store->inner.save(StoredTokens{"old", kNow, "r1"}, AskUser::no);
  FakeAnswer refreshed = FakeAnswer::json(200, testing::token_answer("refreshed", "r2", 3600));
  refreshed.delay = std::chrono::milliseconds(50);
  service.set("POST", kRefresh, refreshed);
  service.set("POST", "/v1/dev/login", FakeAnswer::json(200, testing::token_answer("signed-in", "r3", 3600)));
  ApiClientOptions options;
  options.clock = [] { return kNow; };
  Credentials credentials;
  credentials.value = Credentials::Stored{store};
  ApiClientPtr client = testing::client_for(service, credentials, options);

  std::thread refresh([&] { EXPECT_TRUE(valid_access_token(*client, false)); });
  // The sign-in starts once the refresh is in its first call to the store,
  // however long a loaded machine takes to get there.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (store->calls.load() == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::thread sign_in([&] { EXPECT_TRUE(dev_login(*client, "a@example.com", "install", "client")); });
  refresh.join();
  sign_in.join();

  EXPECT_FALSE(store->overlapped);
  // The sign-in came last: both the cache and the store hold its session.
  auto cached = valid_access_token(*client, false);
  ASSERT_TRUE(cached);
  EXPECT_EQ(**cached, "signed-in");
  ASSERT_TRUE(store->inner.held());
  EXPECT_EQ(store->inner.held()->access_token, "signed-in");
}

TEST(ValidAccessToken, a_store_that_cannot_load_fails_the_request_before_sending) {
  Fixture f(std::nullopt);
  f.store->fail_load(content::DepotError::Other{"cannot read the credential vault: locked"});
  auto me = get_me(*f.client);
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().message(), "cannot read the credential vault: locked");
  EXPECT_EQ(f.service.request_count(), 0u);
  EXPECT_FALSE(is_signed_in(*f.client));
  // The failed load left the cache empty, so the next check loads again.
  f.store->fail_load(std::nullopt);
  (void)f.store->save({"a", kNow + 3600, "r"}, AskUser::no);
  EXPECT_TRUE(is_signed_in(*f.client));
  ASSERT_TRUE(get_me(*f.client));
  EXPECT_EQ(f.store->calls().load, 4);
}

TEST(IsSignedIn, follows_the_credentials_and_does_not_fill_the_cache) {
  FakeService service;
  EXPECT_FALSE(is_signed_in(*testing::client_for(service)));
  EXPECT_TRUE(is_signed_in(*testing::client_for(service, {Credentials::Token{"t"}})));
  Fixture f(StoredTokens{"a", kNow + 3600, "r"});
  EXPECT_TRUE(is_signed_in(*f.client));
  EXPECT_TRUE(is_signed_in(*f.client));
  EXPECT_EQ(f.store->calls().load, 2);
  EXPECT_FALSE(f.caches_tokens());
}

TEST(TokenExchange, exchanges_send_their_bodies_unauthenticated_and_keep_the_tokens) {
  Fixture f(std::nullopt);
  f.service.set("POST", "/v1/auth/client/token", FakeAnswer::json(200, testing::token_answer("a1", "r1", 100)));
  f.service.set("POST", "/v1/dev/login", FakeAnswer::json(200, testing::token_answer("a2", "r2", 200)));
  auto code = exchange_code(*f.client, "the-code", "the-verifier");
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(code->user.id, "u-1");
  // Each sign-in starts a session of its own id, which its renewals keep.
  const auto first = f.store->held();
  ASSERT_TRUE(first && first->session);
  ASSERT_TRUE(first->renewal_key);
  EXPECT_EQ(first, (StoredTokens{"a1", kNow + 100, "r1", "u-1", first->session, first->renewal_key}));
  auto dev = dev_login(*f.client, "dev@example.com", "install-1", "launcher");
  ASSERT_TRUE(dev) << dev.error().message();
  const auto second = f.store->held();
  ASSERT_TRUE(second && second->session);
  EXPECT_EQ(second, (StoredTokens{"a2", kNow + 200, "r2", "u-1", second->session, second->renewal_key}));
  EXPECT_NE(first->session, second->session);
  EXPECT_NE(first->renewal_key, second->renewal_key);
  EXPECT_EQ(**valid_access_token(*f.client, false), "a2");

  auto sent = f.service.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"code":"the-code","code_verifier":"the-verifier"})");
  EXPECT_EQ(sent[1].body, R"({"client":"launcher","email":"dev@example.com","install_id":"install-1"})");
  for (const auto& r : sent) EXPECT_FALSE(r.header("Authorization"));
}

TEST(TokenExchange, failures_keep_nothing) {
  struct Case {
    FakeAnswer answer;
    std::string message;
  };
  const Case cases[] = {
      {FakeAnswer::error(401, "bad_code", "code expired"), "authentication required: code expired"},
      {FakeAnswer::error(400, "bad_request", "no"), "server refused the request (400 bad_request): no"},
      {FakeAnswer::json(200, R"({"access_token":"a","refresh_token":"r","expires_in":5,"user":{}})"),
       "unexpected answer from the server: missing field `id`"},
  };
  for (const auto& c : cases) {
    Fixture f(std::nullopt);
    f.service.set("POST", "/v1/auth/client/token", c.answer);
    auto r = exchange_code(*f.client, "c", "v");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
    EXPECT_FALSE(f.store->held());
  }
  Fixture f(std::nullopt);
  f.service.set("POST", "/v1/auth/client/token", FakeAnswer::json(200, testing::token_answer("a", "r", 5)));
  f.store->fail_save(content::DepotError::Other{"cannot write the credential vault: x"});
  auto r = exchange_code(*f.client, "c", "v");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cannot write the credential vault: x");
  EXPECT_FALSE(f.caches_tokens());
}

TEST(RevokeSession, forgets_the_tokens_whatever_the_service_says) {
  struct Case {
    std::optional<FakeAnswer> answer;  // none: the service is gone
    std::string result;                // empty: success
  };
  const Case cases[] = {
      {FakeAnswer::json(200, "{}"), ""},
      {FakeAnswer::error(401, "unauthorized", "already over"), ""},
      {FakeAnswer::error(500, "boom", "later"), "server refused the request (500 boom): later"},
      {std::nullopt, "network error: cannot reach the server"},
  };
  for (const auto& c : cases) {
    std::optional<Fixture> f(std::in_place, StoredTokens{"a", kNow + 3600, ""});
    ApiClientPtr client = f->client;
    if (c.answer) {
      f->service.set("POST", "/v1/auth/client/revoke", *c.answer);
    } else {
      auto unreachable = new_api_client("http://127.0.0.1:1", "ua", testing::stored(f->store));
      client = *unreachable;
    }
    auto r = revoke_session(*client);
    EXPECT_EQ(r ? "" : r.error().message(), c.result);
    EXPECT_FALSE(is_signed_in(*client));
    EXPECT_FALSE(f->store->held());
    if (c.answer) {
      auto sent = f->service.requests_to("POST", "/v1/auth/client/revoke");
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].body, "{}");
      EXPECT_EQ(sent[0].header("Authorization"), "Bearer a");
    }
  }
  Fixture f(StoredTokens{"a", kNow + 3600, "r"});
  f.service.set("POST", "/v1/auth/client/revoke", FakeAnswer::json(200, "{}"));
  f.store->fail_clear(content::DepotError::Other{"cannot clear the credential vault: x"});
  auto r = revoke_session(*f.client);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cannot clear the credential vault: x");
  EXPECT_FALSE(f.caches_tokens());
}

// A sign-out whose clear the store refused (a locked keyring whose unlock
// the user dismissed): the service has ended the session, the store still
// holds its tokens. Once the store gives them out again (the keyring was
// unlocked), this client neither hands them out nor counts as signed in,
// and clears them.
TEST(SignOut, tokens_the_store_kept_after_a_sign_out_are_never_taken_back) {
  Fixture f(StoredTokens{"a", kNow + 3600, "r", "u-1"});
  f.service.set("POST", "/v1/auth/client/revoke", FakeAnswer::json(200, "{}"));
  f.store->fail_clear(content::DepotError::Other{"cannot clear the credential vault: locked"});
  SignOut outcome = sign_out(*f.client);
  EXPECT_TRUE(outcome.revoked);
  ASSERT_FALSE(outcome.cleared);
  ASSERT_TRUE(f.store->held());

  f.store->fail_clear(std::nullopt);
  *f.now += 10;  // past the mark of a store found empty
  EXPECT_FALSE(is_signed_in(*f.client));
  auto token = valid_access_token(*f.client, false);
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, std::nullopt);
  EXPECT_FALSE(f.store->held());
}

// A store whose clear() stops halfway until the test releases it, so that a
// request can be made while a sign-out is emptying the vault.
class PausingClearStore final : public TokenStore {
 public:
  content::Result<std::optional<StoredTokens>> load(AskUser ask) override { return inner.load(ask); }
  content::Status save(const StoredTokens& tokens, AskUser ask) override { return inner.save(tokens, ask); }
  content::Status clear(AskUser ask) override {
    entered.set_value();
    // Bounded, so that a fault in the test cannot hang the suite.
    (void)released.wait_for(std::chrono::seconds(120));
    return inner.clear(ask);
  }

  MemoryTokenStore inner;
  std::promise<void> entered;
  std::shared_future<void> released;
};

TEST(RevokeSession, a_request_during_the_sign_out_cannot_bring_the_old_session_back) {
  FakeService service;
  service.set("POST", "/v1/auth/client/revoke", FakeAnswer::json(200, "{}"));
  service.set("POST", kRefresh, FakeAnswer::json(200, testing::token_answer("rotated", "r2", 3600)));
  auto store = std::make_shared<PausingClearStore>();
  (void)store->inner.save(StoredTokens{"old", kNow + 3600, "r1"}, AskUser::no);
  std::promise<void> release;
  store->released = release.get_future().share();
  auto entered = store->entered.get_future();
  ApiClientOptions options;
  options.clock = [] { return kNow; };
  Credentials credentials;
  credentials.value = Credentials::Stored{store};
  ApiClientPtr client = testing::client_for(service, credentials, options);

  std::thread sign_out([&] { EXPECT_TRUE(revoke_session(*client)); });
  entered.wait();
  // The vault still holds the old tokens: a request that got in now would
  // load them into the cache, to be handed out after the sign-out.
  auto request = std::async(std::launch::async, [&] { return valid_access_token(*client, false); });
  EXPECT_EQ(request.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "a request ran in the middle of the sign-out";
  release.set_value();
  sign_out.join();

  auto during = request.get();
  ASSERT_TRUE(during) << describe(during.error());
  EXPECT_FALSE(*during) << "handed out " << **during;
  EXPECT_FALSE(is_signed_in(*client));
  // A forced refresh (what a 401 brings) has no session to renew and writes
  // nothing back into the vault.
  auto forced = valid_access_token(*client, true);
  ASSERT_TRUE(forced) << describe(forced.error());
  EXPECT_FALSE(*forced);
  EXPECT_FALSE(store->inner.held());
  EXPECT_TRUE(service.requests_to("POST", kRefresh).empty());
}

// Another process of the user holds the store's turn and does not let go
// (stuck, or `flock -x FILE sleep`) while this client's refresh is due. The
// token that has not expired still goes out at once, also to the call that
// started the refresh; once it has expired, a call waits 10 s at most, fails
// with the renewal unfinished and keeps the tokens; the refresh keeps its
// place and goes out once the turn is free.
TEST(ValidAccessToken, a_turn_held_by_another_process_holds_up_no_valid_token_and_no_caller_for_long) {
  Fixture f(StoredTokens{"old", kNow + 30, "r1"});
  platform::testing::TempDir dir;
  f.store->set_lock_file(dir.path() / "vault.lock");
  f.service.set("POST", kRefresh, FakeAnswer::json(200, testing::token_answer("new", "r2", 3600)));
  std::optional<platform::FileLock> held;
  {
    auto lock = platform::FileLock::acquire(dir.path() / "vault.lock", std::chrono::milliseconds(0));
    ASSERT_TRUE(lock);
    held.emplace(std::move(*lock));
  }

  // A call that waited for the turn would take the user's whole wait: that
  // is the only bound these calls are held to, however busy the machine.
  auto started = std::chrono::steady_clock::now();
  auto token = valid_access_token(*f.client, false);
  ASSERT_TRUE(token) << describe(token.error());
  EXPECT_EQ(*token, "old");
  EXPECT_LT(std::chrono::steady_clock::now() - started, kUserLockWait);
  // Counted from when the refresh began to wait, not from this test's next
  // call, which a loaded machine can make seconds later.
  std::chrono::steady_clock::time_point awaiting_since;
  {
    auto& cache = f.client->token_cache();
    platform::MutexLock lock(cache.mutex);
    ASSERT_TRUE(cache.awaiting_turn) << "the refresh does not wait for the turn";
    awaiting_since = *cache.awaiting_turn;
  }

  *f.now = kNow + 31;  // expired
  started = std::chrono::steady_clock::now();
  auto waited = valid_access_token(*f.client, false);
  const auto now = std::chrono::steady_clock::now();
  ASSERT_FALSE(waited);
  EXPECT_TRUE(renewal_unfinished(waited.error())) << describe(waited.error());
  EXPECT_GE(now - awaiting_since, std::chrono::seconds(9));
  // Well short of the 150 s the refresh itself waits for the turn.
  EXPECT_LT(now - started, std::chrono::seconds(120));
  EXPECT_TRUE(f.caches_tokens());
  EXPECT_EQ(f.store->held()->refresh_token, "r1");
  EXPECT_EQ(f.refreshes(), 0u);

  // The turn has been waited for that long already: the next call does not
  // wait for it again.
  started = std::chrono::steady_clock::now();
  auto again = valid_access_token(*f.client, false);
  ASSERT_FALSE(again);
  EXPECT_TRUE(renewal_unfinished(again.error())) << describe(again.error());
  EXPECT_LT(std::chrono::steady_clock::now() - started, kUserLockWait);

  held.reset();
  auto renewed = valid_access_token(*f.client, false);
  ASSERT_TRUE(renewed) << describe(renewed.error());
  EXPECT_EQ(*renewed, "new");
  EXPECT_EQ(f.refreshes(), 1u);
}

// The refresh takes the turn the moment its holder lets go, and may then
// wait for the cache lock a caller holds who has waited for the turn as long
// as a user's action may: that turn is the client's own, and the caller gets
// the renewed token, not word that another window renews. The two race for
// the cache lock, hence the rounds.
TEST(ValidAccessToken, a_turn_the_own_refresh_has_just_taken_is_not_held_by_another_process) {
  for (int round = 0; round < 20; ++round) {
    Fixture f(StoredTokens{"old", kNow - 1, "r1"}, true, std::chrono::milliseconds(50));
    platform::testing::TempDir dir;
    const auto lock_file = dir.path() / "vault.lock";
    f.store->set_lock_file(lock_file);
    f.service.set("POST", kRefresh, FakeAnswer::json(200, testing::token_answer("new", "r2", 3600)));
    auto held = platform::FileLock::acquire(lock_file, std::chrono::milliseconds(0));
    ASSERT_TRUE(held);
    auto waited = valid_access_token(*f.client, false);
    ASSERT_FALSE(waited);
    ASSERT_TRUE(renewal_unfinished(waited.error())) << describe(waited.error());

    std::future<content::Result<std::optional<std::string>>> call;
    {
      auto& cache = f.client->token_cache();
      platform::MutexLock lock(cache.mutex);
      // The call comes to the cache lock first, then the refresh with the
      // turn: the lock goes to the one that waited longest, as a rule.
      call = std::async(std::launch::async, [&] { return valid_access_token(*f.client, false); });
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      held = std::unexpected(std::error_code{});
      // The refresh has the turn once nobody else can take it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (platform::FileLock::acquire(lock_file, std::chrono::milliseconds(0))) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the refresh never took the turn";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // it then waits for the cache lock
    }
    auto renewed = call.get();
    ASSERT_TRUE(renewed) << "round " << round << ": " << describe(renewed.error());
    EXPECT_EQ(*renewed, "new");
    EXPECT_EQ(f.refreshes(), 1u);
  }
}

// The lock is the client's own file. Whatever stands at its name, a refresh
// either takes it (an entry of the user's own of the wrong kind is replaced)
// or fails with a message that names the path, keeping its tokens and
// sending nothing: it never goes on without the lock.
TEST(ValidAccessToken, a_lock_that_cannot_be_taken_fails_the_refresh_naming_its_path) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    bool refreshed;
    bool needs_root;
  };
  const Case cases[] =
      {
          {"a folder of the user's", [](auto& lock) { std::filesystem::create_directories(lock / "x"); }, true, false},
          {"a link of the user's", [](auto& lock) { std::filesystem::create_symlink("/nonexistent", lock); }, true,
           false},
          {"a folder missing on the way", [](auto&) {}, false, false},
          {"another user's file",
           [](auto& lock) {
    std::filesystem::create_directories(lock.parent_path());
    std::ofstream(lock) << "";
    std::filesystem::path p = lock;
    ASSERT_EQ(::chown(p.c_str(), 4242, 4242), 0);
           },
           false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    Fixture f(StoredTokens{"old", kNow + 30, "r1"});
    platform::testing::TempDir dir;
    const auto lock = c.refreshed || c.needs_root ? dir.path() / "vault.lock" : dir.path() / "gone" / "vault.lock";
    c.make(lock);
    f.store->set_lock_file(lock);
    f.service.set("POST", kRefresh, FakeAnswer::json(200, testing::token_answer("new", "r2", 3600)));
    auto token = valid_access_token(*f.client, true);
    if (c.refreshed) {
      ASSERT_TRUE(token) << describe(token.error());
      EXPECT_EQ(*token, "new");
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(lock)));
      continue;
    }
    ASSERT_FALSE(token);
    EXPECT_NE(token.error().message().find(lock.string()), std::string::npos) << token.error().message();
    EXPECT_EQ(f.refreshes(), 0u);
    EXPECT_EQ(f.store->held()->refresh_token, "r1");
  }
}

// A sign-out with the keyring locked leaves the ended tokens in the store.
// A later process of the user that reads them there never hands them out,
// and clears them once the store lets it; a process that held them already
// does not renew them, which would bring the session back.
TEST(SignOut, the_ended_session_is_known_to_every_later_process_of_the_user) {
  platform::testing::TempDir dir;
  FakeService service;
  service.set("POST", "/v1/auth/client/revoke", FakeAnswer::json(200, "{}"));
  service.set("POST", kRefresh, FakeAnswer::json(200, testing::token_answer("new", "r2", 3600)));
  service.set("GET", "/v1/me", FakeAnswer::json(200, R"({"id":"u-1"})"));
  auto vault = std::make_shared<MemoryTokenStore>(StoredTokens{"a", kNow + 3600, "r", "u-1"});
  vault->set_lock_file(dir.path() / "vault.lock");
  ApiClientOptions options;
  options.clock = [] { return kNow; };
  auto process = [&] { return testing::client_for(service, testing::stored(vault), options); };

  auto holder = process();
  ASSERT_EQ(valid_access_token(*holder, false).value_or(std::nullopt), "a");  // held in memory
  auto leaving = process();
  vault->fail_clear(content::DepotError::Other{"cannot clear the credential vault: locked"});
  SignOut outcome = sign_out(*leaving);
  ASSERT_TRUE(outcome.revoked);
  ASSERT_FALSE(outcome.cleared);
  ASSERT_TRUE(vault->held());

  // The keyring is still locked, then opens.
  for (bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "keyring locked" : "keyring open");
    vault->fail_clear(locked ? std::optional{content::DepotError::Other{"locked"}} : std::nullopt);
    auto later = process();
    EXPECT_FALSE(is_signed_in(*later));
    auto token = valid_access_token(*later, false);
    ASSERT_TRUE(token) << describe(token.error());
    EXPECT_EQ(*token, std::nullopt);
    EXPECT_EQ(vault->held().has_value(), locked);
  }
  EXPECT_TRUE(service.requests_to("GET", "/v1/me").empty());

  // The process that held the tokens before: asked to renew them (a 401),
  // it drops the session instead.
  auto token = valid_access_token(*holder, true);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().kind(), content::DepotError::Kind::Auth);
  EXPECT_TRUE(service.requests_to("POST", kRefresh).empty());
  EXPECT_FALSE(vault->held());
}

}  // namespace
}  // namespace velmarix::service

namespace velmarix::service {
namespace {

// Writes of files beyond a few bytes fail while it lives, as on a full disk;
// removals still work, as they do there.
class FullDisk {
 public:
  FullDisk() {
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    (void)::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit tiny = previous_;
    tiny.rlim_cur = 16;
    (void)::setrlimit(RLIMIT_FSIZE, &tiny);
  }
  ~FullDisk() {
    (void)::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_signal_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit previous_{};
  void (*previous_signal_)(int) = SIG_DFL;
};

// The mark of a renewal cannot be written once: the older renewal's mark
// must not stay, or it takes the session's newer refresh token for spent and
// holds up every later renewal, in this process and every new one.
TEST(LatestRenewal, a_mark_that_cannot_be_written_holds_up_no_later_renewal) {
  Processes p(StoredTokens{"a1", kNow + 30, "r1", "u-1", new_session_id()});
  RotatingService service(p.service);
  auto window = p.start();
  ASSERT_EQ(valid_access_token(*window, true).value_or(std::nullopt), "a2");
  std::filesystem::path marks = p.lock();
  marks.replace_extension(".latest");
  ASSERT_TRUE(std::filesystem::exists(marks));
  {
    const FullDisk full;
    auto renewed = valid_access_token(*window, true);
    ASSERT_TRUE(renewed) << describe(renewed.error());
    EXPECT_EQ(*renewed, "a3");
  }
  for (const char* expected : {"a4", "a5", "a6"}) {
    auto renewed = valid_access_token(*window, true);
    ASSERT_TRUE(renewed) << describe(renewed.error());
    EXPECT_EQ(*renewed, expected);
  }
  auto next_start = p.start();
  auto renewed = valid_access_token(*next_start, true);
  ASSERT_TRUE(renewed) << describe(renewed.error());
  EXPECT_EQ(*renewed, "a7");
  EXPECT_EQ(service.replays(), 0);
}

}  // namespace
}  // namespace velmarix::service
