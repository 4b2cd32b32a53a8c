#include "service/tokens.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "service/endpoints.hpp"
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

}  // namespace
}  // namespace velmarix::service
