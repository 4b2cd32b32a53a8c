#pragma once
// What the tests of the token logic share: a client over an in-memory store
// and a fake service (Fixture), a refresh answer held back until the test
// lets it go (HeldRefresh), a service that rotates its tokens and takes a
// spent refresh token for a replay (RotatingService), and processes of the
// user that share one store and its lock file (Processes).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mutex.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/api_client.hpp"
#include "service/store_turn.hpp"
#include "service/testing/api_fixture.hpp"
#include "service/testing/fake_service.hpp"
#include "service/testing/memory_token_store.hpp"

namespace velmarix::service::testing {

inline constexpr std::uint64_t kNow = 1'800'000'000;
inline const std::string kRefresh = "/v1/auth/client/refresh";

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
inline std::string sign_in_answer(std::string_view access, std::string_view refresh, std::string_view user) {
  return nlohmann::json{{"access_token", access},
                        {"refresh_token", refresh},
                        {"expires_in", 3600},
                        {"user", {{"id", user}}}}
      .dump();
}

}  // namespace velmarix::service::testing
