#include "service/tokens.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/file_lock.hpp"
#include "platform/testing/temp_dir.hpp"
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
