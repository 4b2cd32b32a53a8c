#pragma once
// AppFixture: a started back end for tests and benchmarks: a fake service on
// 127.0.0.1, a fresh state folder, a headless shell, tokens in memory, and
// `setup` run through to the registered Client (without the background
// thread unless asked). `call` plays the event loop: it hands one invocation
// to the bridge on the calling thread and waits for its answer.
//
// Not thread-safe itself except `call`, which any number of threads may use
// at once (as page threads would).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/bridge.hpp"
#include "app/client.hpp"
#include "app/headless_shell.hpp"
#include "app/setup.hpp"
#include "base/time_text.hpp"
#include "service/testing/fake_service.hpp"
#include "service/testing/memory_token_store.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::app::testing {

// A profile as the fake service answers GET /v1/me.
nlohmann::json profile_json(std::string_view id = "u-1", bool ads = false);

struct FixtureOptions {
  bool start_background = false;
  // Script the common service answers (metadata of the local environment,
  // the profile, the development sign-in, revoke, events, consent).
  bool script_service = true;
  // Sign in before set-up (tokens already in the store).
  bool signed_in = false;
  std::vector<std::string> startup_urls;
  // The updater is disabled (no update address) unless settings are given;
  // its periodic check runs only with the background thread.
  SelfUpdateOptions self_update;
  // How long an action waits for a sign-in lock another process holds.
  std::chrono::milliseconds user_lock_wait = service::kUserLockWait;
  // The token store, made for the fake service's address (a credential vault
  // entry is named after it); `tokens` when not given.
  std::function<std::shared_ptr<service::TokenStore>(const std::string& api_base)> token_store;
};

class AppFixture {
 public:
  explicit AppFixture(FixtureOptions options = {});
  ~AppFixture();

  // Sends one call and waits for its answer.
  Answer call(std::string command, nlohmann::json args = nlohmann::json::object(),
              std::chrono::milliseconds limit = std::chrono::seconds(120));

  service::testing::FakeService service;
  platform::testing::TempDir dir;
  std::shared_ptr<service::testing::MemoryTokenStore> tokens = std::make_shared<service::testing::MemoryTokenStore>();
  // The service client's clock (Unix seconds): the system's time at set-up,
  // moved only by a test, so that what a test sees of token expiry and of
  // the remembered empty vault never depends on how long it took to run.
  std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(base::unix_now());
  std::unique_ptr<HeadlessShell> shell;
  std::unique_ptr<AppHandle> app;
  std::shared_ptr<Client> client;

  std::filesystem::path state_dir() const { return dir.path() / "state"; }
};

}  // namespace velmarix::app::testing
