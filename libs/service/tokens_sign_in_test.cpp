#include "service/tokens.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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
using testing::Processes;
using testing::sign_in_answer;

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

}  // namespace
}  // namespace velmarix::service
