#include "service/vault_token_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "platform/mutex.hpp"
#include "platform/secret_store.hpp"
#include "platform/testing/keyring_probe.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/store_turn.hpp"
#include "service/testing/api_fixture.hpp"
#include "service/tokens.hpp"

namespace velmarix::service {
namespace {

// These tests need a Secret Service. testing/with_keyring.sh provides a
// private one and sets VELMARIX_KEYRING_TEST; without it they would write
// into the keyring of whoever runs them, so they skip.
class VaultTokenStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VELMARIX_KEYRING_TEST")) GTEST_SKIP() << "runs only inside with_keyring.sh";
  }
};

const std::string kBase = "https://api.example.com";

TEST_F(VaultTokenStoreTest, saves_loads_replaces_and_clears_one_entry) {
  VaultTokenStore store("launcher", kBase);
  ASSERT_TRUE(store.clear(AskUser::no));
  auto none = store.load(AskUser::no);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(*none);

  StoredTokens first{"a1", 1'800'000'000, "r1"};
  ASSERT_TRUE(store.save(first, AskUser::no));
  auto loaded = store.load(AskUser::no);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, first);
  auto raw = platform::read_secret("Velmarix", "launcher@https://api.example.com");
  ASSERT_TRUE(raw && *raw);
  EXPECT_EQ(**raw, R"({"access_token":"a1","access_expires_at":1800000000,"refresh_token":"r1"})");

  StoredTokens second{"a2", 1'800'003'600, "r2"};
  ASSERT_TRUE(store.save(second, AskUser::no));
  EXPECT_EQ(**store.load(AskUser::no), second);

  ASSERT_TRUE(store.clear(AskUser::no));
  EXPECT_FALSE(*store.load(AskUser::no));
  EXPECT_TRUE(store.clear(AskUser::no));
}

TEST_F(VaultTokenStoreTest, the_entry_belongs_to_the_base_address) {
  VaultTokenStore plain("launcher", kBase), slashed("launcher", kBase + "//"),
      other("launcher", "http://localhost:8787");
  EXPECT_EQ(slashed.user(), "launcher@https://api.example.com");
  ASSERT_TRUE(plain.save({"a", 1, "r"}, AskUser::no));
  ASSERT_TRUE(other.save({"b", 2, "s"}, AskUser::no));
  EXPECT_EQ(slashed.load(AskUser::no)->value().access_token, "a");
  EXPECT_EQ(other.load(AskUser::no)->value().access_token, "b");
  ASSERT_TRUE(plain.clear(AskUser::no));
  EXPECT_TRUE(other.load(AskUser::no)->has_value());
  ASSERT_TRUE(other.clear(AskUser::no));
}

TEST_F(VaultTokenStoreTest, a_foreign_secret_loads_as_signed_out_and_stays) {
  VaultTokenStore store("launcher", kBase);
  ASSERT_TRUE(platform::write_secret("Velmarix", store.user(), "not tokens"));
  auto loaded = store.load(AskUser::no);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  EXPECT_EQ(**platform::read_secret("Velmarix", store.user()), "not tokens");
  ASSERT_TRUE(store.clear(AskUser::no));
}

TEST_F(VaultTokenStoreTest, tokens_over_the_size_limit_are_refused_and_the_old_ones_stay) {
  VaultTokenStore store("launcher", kBase);
  StoredTokens kept{"a", 1, "r"};
  ASSERT_TRUE(store.save(kept, AskUser::no));
  // The JSON around an access token takes 61 units here; 1280 fit in all.
  const std::size_t room = VaultTokenStore::kMaxSecretUnits - 61;
  StoredTokens fits{std::string(room, 'x'), 1, "r"};
  ASSERT_TRUE(store.save(fits, AskUser::no));
  EXPECT_EQ(**store.load(AskUser::no), fits);
  StoredTokens too_long{std::string(room + 1, 'x'), 1, "r"};
  auto r = store.save(too_long, AskUser::no);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "cannot write the credential vault: Value of 'password encoded as UTF-16' is longer than the platform "
            "limit of 2560 chars");
  EXPECT_EQ(**store.load(AskUser::no), fits);
  ASSERT_TRUE(store.clear(AskUser::no));
}

// The page asks for a token before each of its requests. With the keyring
// locked, none of them asks to unlock it however long they go on, the start
// asks once, and an unlock made in the desktop's own tools is seen at the
// next look, without waiting for the empty vault's mark to run out.
TEST_F(VaultTokenStoreTest, a_locked_keyring_is_asked_once_at_the_start_and_read_again_when_it_unlocks) {
  auto probe = platform::testing::KeyringProbe::start();
  ASSERT_TRUE(probe);
  constexpr std::uint64_t kNow = 1'800'000'000;
  auto store = std::make_shared<VaultTokenStore>("launcher", kBase);
  ASSERT_TRUE(store->save({"a1", kNow + 3600, "r1"}, AskUser::no));
  ASSERT_TRUE(probe->lock());
  testing::FakeService service;
  auto now = std::make_shared<std::atomic<std::uint64_t>>(kNow);
  ApiClientOptions options;
  options.clock = [now] { return now->load(); };
  auto client = testing::client_for(service, {Credentials::Stored{store}}, options);

  // The start's one question, which no one answers here (no display).
  load_tokens_asking_user(*client);
  EXPECT_EQ(probe->unlock_requests(), 1);
  for (int second = 0; second < 10; ++second) {
    now->fetch_add(1);
    auto token = valid_access_token(*client, false);
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_FALSE(*token);
    EXPECT_FALSE(is_signed_in(*client));
  }
  EXPECT_EQ(probe->unlock_requests(), 1);

  ASSERT_TRUE(probe->unlock());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (known_signed_out(*client) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto token = valid_access_token(*client, false);
  ASSERT_TRUE(token && *token);
  EXPECT_EQ(**token, "a1");
  EXPECT_EQ(probe->unlock_requests(), 1);
  EXPECT_TRUE(store->clear(AskUser::no));
}

// The service's rotation of refresh tokens: each is good once; one sent
// again is taken for a replay, which ends the session for all its holders.
class RotatingRefresh {
 public:
  explicit RotatingRefresh(testing::FakeService& service) {
    service.handle("POST", "/v1/auth/client/refresh", [this](const testing::RecordedRequest& r) {
      const std::string sent = nlohmann::json::parse(r.body).value("refresh_token", "");
      platform::MutexLock lock(mutex_);
      if (!ended_ && sent == "r" + std::to_string(generation_)) {
        const std::string g = std::to_string(++generation_);
        return testing::FakeAnswer::json(200, testing::token_answer("a" + g, "r" + g, 3600));
      }
      ended_ = true;
      return testing::FakeAnswer::error(401, "invalid_refresh_token", "the session has ended: sign in again");
    });
  }
  // A new session, as a sign-in gives it.
  StoredTokens sign_in(std::uint64_t expires_at) {
    platform::MutexLock lock(mutex_);
    ended_ = false;
    const std::string g = std::to_string(generation_ += 100);
    return {"a" + g, expires_at, "r" + g};
  }

 private:
  platform::Mutex mutex_;
  int generation_ GUARDED_BY(mutex_) = 0;
  bool ended_ GUARDED_BY(mutex_) = false;
};

// Processes of the user renew the one session of the vault at the same
// moment, each made as the client makes its store, whatever state folder it
// runs with: they take turns, and the later ones carry on with the tokens
// the first stored, so the service never sees a refresh token twice. A round
// is lost when any of them fails.
TEST_F(VaultTokenStoreTest, processes_renewing_at_once_keep_the_session) {
  testing::FakeService service;
  RotatingRefresh rotating(service);
  service.set("GET", "/v1/me", testing::FakeAnswer::json(200, R"({"id":"u-1"})"));
  auto now = std::make_shared<std::atomic<std::uint64_t>>(1'800'000'000);
  ApiClientOptions options;
  options.clock = [now] { return now->load(); };
  constexpr int kProcesses = 3;
  std::vector<ApiClientPtr> processes;
  for (int i = 0; i < kProcesses; ++i) {
    auto store = VaultTokenStore::shared_by_user_processes("launcher", service.base_url());
    processes.push_back(testing::client_for(service, {Credentials::Stored{store}}, options));
  }
  auto vault = VaultTokenStore::shared_by_user_processes("launcher", service.base_url());
  ASSERT_TRUE(vault->save(rotating.sign_in(*now + 3600), AskUser::no));
  constexpr int kRounds = 20;
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& p : processes) ASSERT_TRUE(valid_access_token(*p, false));  // each holds the tokens
    now->fetch_add(3601);
    std::latch start(kProcesses);
    std::vector<std::future<bool>> renewed;
    for (const auto& p : processes) {
      renewed.push_back(std::async(std::launch::async, [&start, p] {
        start.arrive_and_wait();
        auto token = valid_access_token(*p, false);
        return token && *token;
      }));
    }
    bool kept = true;
    for (auto& r : renewed) kept = r.get() && kept;
    if (kept) continue;
    ++lost;
    ASSERT_TRUE(vault->save(rotating.sign_in(*now + 3600), AskUser::no));
  }
  EXPECT_EQ(lost, 0) << "of " << kRounds << " rounds";
  EXPECT_TRUE(vault->clear(AskUser::no));
}

// A process of the user, its store made as the client makes it, its clock
// standing at `now`.
ApiClientPtr user_process(const testing::FakeService& service, std::uint64_t now) {
  ApiClientOptions options;
  options.clock = [now] { return now; };
  auto store = VaultTokenStore::shared_by_user_processes("launcher", service.base_url());
  return testing::client_for(service, {Credentials::Stored{store}}, options);
}

// Signs out with the keyring locked, and unlocks it again.
SignOut sign_out_locked(platform::testing::KeyringProbe& probe, const ApiClient& client) {
  EXPECT_TRUE(probe.lock());
  SignOut outcome = sign_out(client);
  EXPECT_TRUE(probe.unlock());
  return outcome;
}

// A process started now finds no session, and the vault is empty once it
// has looked.
void expect_signed_out(const ApiClient& later, VaultTokenStore& vault) {
  auto token = valid_access_token(later, false);
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(*token, std::nullopt);
  EXPECT_FALSE(is_signed_in(later));
  auto left = vault.load(AskUser::no);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, std::nullopt);
}

// A sign-out while the keyring is locked (its unlock dismissed) leaves the
// ended tokens in the vault. A later process, once the keyring is open,
// never hands them out, and clears them.
TEST_F(VaultTokenStoreTest, tokens_a_locked_keyring_kept_after_a_sign_out_never_go_out_from_a_later_process) {
  auto probe = platform::testing::KeyringProbe::start();
  ASSERT_TRUE(probe);
  constexpr std::uint64_t kNow = 1'800'000'000;
  testing::FakeService service;
  service.set("POST", "/v1/auth/client/revoke", testing::FakeAnswer::json(200, "{}"));
  auto process = [&] { return user_process(service, kNow); };
  auto vault = VaultTokenStore::shared_by_user_processes("launcher", service.base_url());
  ASSERT_TRUE(vault->save({"a1", kNow + 3600, "r1"}, AskUser::no));
  auto leaving = process();
  ASSERT_TRUE(valid_access_token(*leaving, false));
  SignOut outcome = sign_out_locked(*probe, *leaving);
  EXPECT_TRUE(outcome.revoked);
  ASSERT_FALSE(outcome.cleared);
  expect_signed_out(*process(), *vault);
}

// One process renews the session; then another, holding the tokens from
// before the renewal, signs out with the keyring locked and the service out
// of reach, so it can neither read the renewed tokens nor end the session at
// the service. Once the keyring opens, neither a new process nor the one that
// renewed uses the session again: every process knows it by the id its
// sign-in gave it, which the renewal kept. So too for tokens an older build
// stored without an id.
TEST_F(VaultTokenStoreTest, a_sign_out_with_the_keyring_locked_ends_the_session_another_process_renewed) {
  auto probe = platform::testing::KeyringProbe::start();
  ASSERT_TRUE(probe);
  constexpr std::uint64_t kNow = 1'800'000'000;
  for (bool with_id : {true, false}) {
    SCOPED_TRACE(with_id ? "stored at a sign-in" : "stored by an older build");
    testing::FakeService service;
    RotatingRefresh rotating(service);
    testing::FakeAnswer cut;
    cut.close_without_answer = true;
    service.set("POST", "/v1/auth/client/revoke", cut);
    auto process = [&] { return user_process(service, kNow); };
    auto vault = VaultTokenStore::shared_by_user_processes("launcher", service.base_url());
    StoredTokens first = rotating.sign_in(kNow + 3600);
    if (with_id) first.session = new_session_id();
    ASSERT_TRUE(vault->save(first, AskUser::no));

    auto leaving = process();
    ASSERT_EQ(valid_access_token(*leaving, false).value_or(std::nullopt), first.access_token);
    auto renewing = process();
    auto renewed = valid_access_token(*renewing, true);
    ASSERT_TRUE(renewed && *renewed);
    ASSERT_NE(**renewed, first.access_token);
    ASSERT_EQ(service.requests_to("POST", "/v1/auth/client/refresh").size(), 1u);

    SignOut outcome = sign_out_locked(*probe, *leaving);
    EXPECT_FALSE(outcome.revoked);
    EXPECT_FALSE(outcome.cleared);
    expect_signed_out(*process(), *vault);
    for (bool force : {false, true}) {
      auto again = valid_access_token(*renewing, force);
      EXPECT_FALSE(again && *again) << (again ? **again : again.error().message());
    }
    EXPECT_EQ(service.requests_to("POST", "/v1/auth/client/refresh").size(), 1u);
    EXPECT_EQ(vault->load(AskUser::no).value_or(std::nullopt), std::nullopt);
  }
}

// A sign-out with the keyring locked and the service out of reach leaves the
// session live at the service and its tokens in the keyring. The user logs
// out, which empties the runtime folder and its marks, and logs in again:
// the keyring opens, and the first window on the same state folder finds the
// ended tokens. It never takes them, and clears them, and with them the
// lasting mark, which nothing needs once they are gone.
TEST_F(VaultTokenStoreTest, a_sign_out_the_keyring_kept_outlives_a_logout) {
  auto probe = platform::testing::KeyringProbe::start();
  ASSERT_TRUE(probe);
  constexpr std::uint64_t kNow = 1'800'000'000;
  testing::FakeService service;
  testing::FakeAnswer cut;
  cut.close_without_answer = true;
  service.set("POST", "/v1/auth/client/revoke", cut);
  platform::testing::TempDir state, first_login, second_login;
  auto process = [&](const platform::testing::TempDir& runtime) {
    ApiClientOptions options;
    options.clock = [] { return kNow; };
    auto store = std::make_shared<VaultTokenStore>("launcher", service.base_url(), runtime.path(), state.path());
    return std::pair{testing::client_for(service, {Credentials::Stored{store}}, options), store};
  };
  auto [leaving, vault] = process(first_login);
  StoredTokens signed_in{"a1", kNow + 3600, "r1", "u-1", new_session_id()};
  ASSERT_TRUE(vault->save(signed_in, AskUser::no));
  ASSERT_EQ(valid_access_token(*leaving, false).value_or(std::nullopt), "a1");

  SignOut outcome = sign_out_locked(*probe, *leaving);
  EXPECT_FALSE(outcome.revoked);
  ASSERT_FALSE(outcome.cleared);
  // What the window then says depends on it: the keyring stayed locked.
  EXPECT_TRUE(VaultTokenStore::locked(outcome.cleared.error())) << outcome.cleared.error().message();
  EXPECT_TRUE(outcome.marked) << outcome.marked.error().message();
  ASSERT_TRUE(vault->lasting_ends_file());
  ASSERT_TRUE(std::filesystem::exists(*vault->lasting_ends_file()));

  auto [after_logout, later_vault] = process(second_login);
  load_tokens_asking_user(*after_logout);
  expect_signed_out(*after_logout, *later_vault);
  EXPECT_FALSE(std::filesystem::exists(*vault->lasting_ends_file()));
  EXPECT_TRUE(service.requests_to("POST", "/v1/auth/client/refresh").empty());

  // The next sign-in is the user's own, and counts.
  StoredTokens again{"a2", kNow + 3600, "r2", "u-1", new_session_id()};
  ASSERT_TRUE(later_vault->save(again, AskUser::no));
  auto [next, next_vault] = process(second_login);
  EXPECT_EQ(valid_access_token(*next, false).value_or(std::nullopt), "a2");
  EXPECT_TRUE(next_vault->clear(AskUser::no));
}

// Two windows of the user sign out at the same moment, the keyring open:
// whichever clears the entry second finds it gone, and both sign-outs say the
// keyring was cleared, never that it stayed locked.
TEST_F(VaultTokenStoreTest, two_sign_outs_at_once_both_find_the_keyring_cleared) {
  auto probe = platform::testing::KeyringProbe::start();
  ASSERT_TRUE(probe);
  constexpr std::uint64_t kNow = 1'800'000'000;
  testing::FakeService service;
  service.set("POST", "/v1/auth/client/revoke", testing::FakeAnswer::json(200, "{}"));
  auto vault = VaultTokenStore::shared_by_user_processes("launcher", service.base_url());
  constexpr int kRounds = 30;
  int failed = 0;
  std::string first_failure;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(vault->save({"a1", kNow + 3600, "r1", "u-1", new_session_id()}, AskUser::no));
    std::vector<ApiClientPtr> windows{user_process(service, kNow), user_process(service, kNow)};
    for (const auto& w : windows) ASSERT_EQ(valid_access_token(*w, false).value_or(std::nullopt), "a1");
    std::latch start(2);
    std::vector<std::future<SignOut>> outs;
    for (const auto& w : windows) {
      outs.push_back(std::async(std::launch::async, [&start, w] {
        start.arrive_and_wait();
        return sign_out(*w);
      }));
    }
    for (auto& out : outs) {
      SignOut outcome = out.get();
      if (outcome.cleared) continue;
      ++failed;
      if (first_failure.empty()) first_failure = outcome.cleared.error().message();
    }
    EXPECT_EQ(vault->load(AskUser::no).value_or(std::nullopt), std::nullopt);
  }
  EXPECT_EQ(failed, 0) << "of " << 2 * kRounds << " sign-outs; the first: " << first_failure;
  EXPECT_EQ(probe->unlock_requests(), 0);
}

// Runs `body` with the session bus pointed at a socket that does not exist,
// so no keyring is reached, and puts the address back afterwards. Not beside
// a real keyring: a connection made earlier in the process would still be
// used.
template <class Body>
void without_a_session_bus(Body body) {
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = old ? old : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmarix-no-bus", 1);
  body();
  if (old) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

// Where no keyring runs, a sign-in would start a session at the service
// that no one could hold: it fails before asking the service.
TEST(VaultTokenStore, without_a_secret_service_a_sign_in_asks_the_service_nothing) {
  if (std::getenv("VELMARIX_KEYRING_TEST")) GTEST_SKIP() << "a keyring connection may already exist";
  testing::FakeService service;
  service.set("POST", "/v1/dev/login", testing::FakeAnswer::json(200, testing::token_answer("a", "r", 3600)));
  auto store = std::make_shared<VaultTokenStore>("launcher", service.base_url());
  auto client = testing::client_for(service, {Credentials::Stored{store}});
  content::Result<TokenResponse> signed_in;
  without_a_session_bus([&] { signed_in = dev_login(*client, "dev@example.com", "install-1", "launcher"); });
  ASSERT_FALSE(signed_in);
  EXPECT_TRUE(VaultTokenStore::unavailable(signed_in.error())) << signed_in.error().message();
  EXPECT_TRUE(service.requests_to("POST", "/v1/dev/login").empty());
}

TEST(VaultTokenStore, without_a_secret_service_every_operation_says_the_vault_is_unavailable) {
  if (std::getenv("VELMARIX_KEYRING_TEST")) GTEST_SKIP() << "a keyring connection may already exist";
  VaultTokenStore store("launcher", kBase);
  content::Result<std::optional<StoredTokens>> loaded;
  content::Status saved_tokens;
  content::Status cleared;
  without_a_session_bus([&] {
    loaded = store.load(AskUser::no);
    saved_tokens = store.save({"a", 1, "r"}, AskUser::no);
    cleared = store.clear(AskUser::no);
  });
  ASSERT_FALSE(loaded);
  ASSERT_FALSE(saved_tokens);
  ASSERT_FALSE(cleared);
  for (const auto* e : {&loaded.error(), &saved_tokens.error(), &cleared.error()}) {
    EXPECT_TRUE(e->message().starts_with("credential vault unavailable: ")) << e->message();
  }
}

}  // namespace
}  // namespace velmarix::service
