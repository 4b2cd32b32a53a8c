#include "service/tokens.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/file_lock.hpp"
#include "platform/mutex.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/endpoints.hpp"
#include "service/store_turn.hpp"
#include "service/testing/api_fixture.hpp"
#include "service/testing/tokens_fixture.hpp"

namespace velmarix::service {
namespace {

using testing::describe;
using testing::FakeAnswer;
using testing::Fixture;
using testing::HeldRefresh;
using testing::kNow;
using testing::kRefresh;
using testing::Processes;
using testing::RotatingService;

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
