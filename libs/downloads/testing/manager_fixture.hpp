#pragma once
// The pieces of a download-manager test: a state folder, a chunk store and a
// library folder in a temporary directory, a FakeBackend over that store, a
// RecordingUiEvents, a real telemetry store and the manager with its worker.
// Test code only; one test thread drives it.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "content/testing/test_build.hpp"
#include "downloads/manager.hpp"
#include "downloads/testing/fake_backend.hpp"
#include "downloads/testing/recording_ui_events.hpp"
#include "downloads/testing/state_stores.hpp"
#include "platform/mutex.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::downloads::testing {

inline constexpr std::string_view kGame = content::testing::kTestGameId;
inline constexpr std::string_view kOtherGame = content::testing::kOtherGameId;
inline constexpr std::string_view kBuild1 = "b1b1b1b1-0000-4000-8000-000000000001";
inline constexpr std::string_view kBuild2 = "b2b2b2b2-0000-4000-8000-000000000002";
inline constexpr std::string_view kBuild3 = "b3b3b3b3-0000-4000-8000-000000000003";

struct ManagerFixture {
  platform::testing::TempDir tmp;
  std::filesystem::path state = tmp.path() / "state";
  std::filesystem::path store = tmp.path() / "store";
  std::filesystem::path library = tmp.path() / "games";
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(store);
  std::shared_ptr<RecordingUiEvents> ui = std::make_shared<RecordingUiEvents>();
  std::shared_ptr<telemetry::Telemetry> telemetry = test_telemetry(state);
  std::shared_ptr<telemetry::SessionStore> sessions = test_sessions(state);
  std::shared_ptr<Manager> manager;
  std::thread worker;

  ManagerFixture() = default;
  ~ManagerFixture() { stop(); }

  // A manager built from the state folder as it is now (not started).
  Manager& open() {
    stop();
    manager = Manager::create(state, backend, telemetry, sessions, ui);
    manager->set_library_dir(library);
    return *manager;
  }
  Manager& start() {
    if (!manager) open();
    worker = start_worker(manager);
    return *manager;
  }
  void stop() {
    if (manager) manager->stop_for_restart();
    if (worker.joinable()) worker.join();
  }

  // A build of kGame with a few files, its chunks in the store.
  content::VerifiedManifest build(std::string_view build_id, std::string version, std::string_view salt = "",
                                  std::string_view game_id = kGame) {
    content::testing::TestBuild b(store, std::string(build_id));
    b.game(std::string(game_id)).version(std::move(version));
    b.file("bin/game.exe", content::testing::random_content(6000, 1) + std::string(salt));
    b.file("data/a.pak", content::testing::text_content(20000, 2));
    b.file("data/b.pak", content::testing::random_content(9000, 3) + std::string(salt));
    return b.finish();
  }
  // The same build published as the channel's current one.
  content::VerifiedManifest publish(std::string_view build_id, std::string version, std::string_view salt = "",
                                    std::string_view channel = "stable", std::string_view game_id = kGame) {
    auto b = build(build_id, std::move(version), salt, game_id);
    backend->publish(game_id, channel, b);
    return b;
  }

  // Starts the worker and installs kGame's current stable build through the
  // manager; the UI log starts empty afterwards.
  void install_current() {
    start();
    ASSERT_TRUE(manager->install(game(), "stable"));
    ASSERT_TRUE(wait_for_state<InstallState::Installed>(key()));
    ASSERT_TRUE(wait_idle());
    ui->clear();
  }

  static GameRef game(std::string_view id = kGame, std::string title = "Test Game", std::string slug = "test-game") {
    return GameRef{std::string(id), std::move(slug), std::move(title)};
  }
  static JobKey key(std::string_view channel = "stable", std::string_view id = kGame) { return job_key(id, channel); }

  std::optional<InstallState> state_of(const JobKey& k) const {
    auto e = manager->entry(k);
    if (!e) return std::nullopt;
    return e->state;
  }
  // Waits until the worker has nothing current and nothing queued.
  bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    return ui->wait_until([&] { return !manager->current_job() && manager->queued_jobs().empty(); }, timeout);
  }
  template <class S>
  bool wait_for_state(const JobKey& k, std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    return ui->wait_until(
        [&] {
      auto s = state_of(k);
      return s && s->is<S>();
        },
        timeout);
  }

  // The names of the events recorded so far, in order.
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : events()) names.push_back(e["name"].get<std::string>());
    return names;
  }
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    const auto text = content::testing::read_all(state / "events.json");
    auto queue = nlohmann::json::parse(text, nullptr, false);
    if (!queue.is_array()) return out;
    for (const auto& q : queue) out.push_back(q["event"]);
    return out;
  }
  // Logs the entry's status at every "installs-changed" ("gone" without an
  // entry), each change once.
  void watch(const JobKey& k) {
    ui->on_change([this, k] {
      auto s = state_of(k);
      const std::string status = s ? std::string(s->status()) : "gone";
      platform::MutexLock lock(seen_mutex);
      if (seen.empty() || seen.back() != status) seen.push_back(status);
    });
  }
  std::vector<std::string> statuses() {
    platform::MutexLock lock(seen_mutex);
    return seen;
  }
  platform::Mutex seen_mutex;
  std::vector<std::string> seen GUARDED_BY(seen_mutex);

  std::string file(const std::string& name) const { return content::testing::read_all(state / name); }
};

}  // namespace velmarix::downloads::testing
