/*
 * Runs small shell scripts as the game and checks what the session monitor leaves behind: the
 * ended event queued in telemetry, the session store and what the end steps are handed. The
 * fixture opens telemetry and a session store in a temporary directory. `play` spawns the script,
 * opens a play session and starts the monitor thread, and `Ending` lets a test block until the end
 * steps have run. Games that must last run an `until_stopped` script and end when the test writes
 * the stop file. The last two tests check the tick and the crash notice on their own.
 */
#include "telemetry/session_monitor.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "service/testing/api_fixture.hpp"
#include "platform/mutex.hpp"
#include "platform/testing/helper_loop.hpp"
#include "platform/testing/program_file.hpp"
#include "platform/testing/temp_dir.hpp"
#include "telemetry/testing/game_endings.hpp"

namespace velmarix::telemetry {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;
using service::testing::FakeAnswer;
using service::testing::FakeService;
using namespace std::chrono_literals;

// Every call with the same name in one directory overwrites the same script, so each round of a
// loop replaces the previous game.
fs::path script(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  platform::testing::write_program(path, "#!/bin/sh\n" + body + "\n");
  return path;
}

// What the end steps were handed, once the monitor ended.
class Ending {
 public:
  // A copy of what the end steps saw: `calls` lets a test check they ran exactly once, and `crash`
  // is the notice from the latest call.
  struct Seen {
    int calls = 0;
    std::optional<ui::UiError> crash;
  };

  // Runs on the monitor thread; `notify_all` wakes a test blocked in `wait`.
  void end(std::optional<ui::UiError> crash) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    ++seen_.calls;
    seen_.crash = std::move(crash);
    cv_.notify_all();
  }
  // Clears only the count: `crash` is overwritten by the next `end` call, which every round waits
  // for before reading it.
  void reset() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    seen_.calls = 0;
  }
  // False when `limit` passes with no call. The predicate is checked under the lock first, so a
  // call that came before `wait` is not missed.
  bool wait(std::chrono::milliseconds limit) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return cv_.wait_for(mutex_, limit, [this]() REQUIRES(mutex_) { return seen_.calls > 0; });
  }
  Seen seen() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return seen_;
  }

 private:
  platform::Mutex mutex_;
  platform::CondVar cv_;
  Seen seen_ GUARDED_BY(mutex_);
};

class SessionMonitorTest : public ::testing::Test {
 protected:
  // Telemetry and the session store share the fixture's directory, and the account is set before
  // any play session is opened.
  SessionMonitorTest()
      : telemetry(Telemetry::open(dir.path(), "inst-1", "0.4.2")), sessions(SessionStore::open(dir.path())) {
    telemetry->set_account("user-a");
  }

  // Starts the fixture game and its monitor thread.
  std::string play(
      const std::string& body, std::chrono::milliseconds heartbeat_interval = 300s,
      std::function<bool(const std::string&)> heartbeat = [](const std::string&) { return true; }) {
    auto process = platform::spawn_process(script(dir.path(), "game.sh", body), {}, dir.path());
    EXPECT_TRUE(process.has_value());
    // Opens the play session the monitor will close; its id is returned so a test can match it
    // against the ended event.
    std::string id = start_play_session(*sessions, *telemetry, "g-1", "b-1", "stable");
    // Fields in declaration order: `touch_every` keeps its 15 s default, so these short games end
    // before any touch.
    SessionMonitor m{GameProcess{std::move(*process), std::nullopt},
                     id,
                     "Space Duel",
                     heartbeat_interval,
                     sessions,
                     telemetry,
                     std::move(heartbeat),
                     [this](std::optional<ui::UiError> crash) { ending.end(std::move(crash)); }};
    EXPECT_TRUE(start_session_monitor(std::move(m)).has_value());
    return id;
  }

  // The first queued "play.session_ended" event, or a JSON null when there is none, which
  // `is_object()` then rejects.
  nlohmann::json ended_event() const {
    for (const auto& q : telemetry->queued()) {
      if (q.event["name"] == "play.session_ended") return q.event;
    }
    return nullptr;
  }

  TempDir dir;
  std::shared_ptr<Telemetry> telemetry;
  std::shared_ptr<SessionStore> sessions;
  Ending ending;
};

TEST_F(SessionMonitorTest, the_end_of_a_game_closes_its_session_with_exit_code_and_reason) {
  for (const auto& c : testing::kGameEndings) {
    ending.reset();
    // A fresh telemetry directory per case, so `ended_event` can only find this case's event. The
    // session store is shared, but each ending empties it.
    telemetry = Telemetry::open(dir.path() / c.reason / std::to_string(c.exit_code), "inst-1", "0.4.2");
    telemetry->set_account("user-a");
    const auto started = std::chrono::steady_clock::now();
    const std::string id = play(c.body);
    ASSERT_TRUE(ending.wait(120s)) << c.body;
    // Whole seconds of the monitor's run: none on a machine at speed, more
    // only as the time the test itself saw pass.
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    auto ended = ended_event();
    ASSERT_TRUE(ended.is_object()) << c.body;
    EXPECT_EQ(ended["props"]["exit_code"], c.exit_code) << c.body;
    EXPECT_EQ(ended["props"]["end_reason"], c.reason) << c.body;
    EXPECT_EQ(ended["props"]["play_session_id"], id);
    ASSERT_TRUE(ended["props"]["duration_s"].is_number_unsigned()) << c.body;
    // `duration_s` is whole seconds measured inside the monitor, which starts after `started`, so
    // it can never exceed `took`.
    EXPECT_LE(ended["props"]["duration_s"].get<std::int64_t>(), took.count()) << c.body;
    EXPECT_TRUE(sessions->sessions().empty());
    const Ending::Seen seen = ending.seen();
    EXPECT_EQ(seen.calls, 1);
    if (!c.crashed) {
      EXPECT_FALSE(seen.crash.has_value()) << c.body;
    } else {
      ASSERT_TRUE(seen.crash.has_value()) << c.body;
      // The notice must equal one built anew from the title and the case's exit code.
      EXPECT_EQ(*seen.crash, crash_notice("Space Duel", c.exit_code));
      EXPECT_EQ(seen.crash->text, "Space Duel closed unexpectedly (exit code " + std::to_string(c.exit_code) + ").");
    }
  }
}

TEST_F(SessionMonitorTest, a_session_lasts_until_the_last_process_of_the_game_ends) {
  const auto started = std::chrono::steady_clock::now();
  // The script backgrounds a subshell sleeping 1.2 s and exits 0 at once. Its own process is gone,
  // but the job stays active until the sleep ends.
  play("(sleep 1.2) &\nexit 0");
  ASSERT_TRUE(ending.wait(120s));
  const auto took = std::chrono::steady_clock::now() - started;
  // 1100 ms rather than 1200 ms leaves room for timer granularity.
  EXPECT_GE(took, 1100ms);
  // At least the helper's second; more only as a loaded machine stretched
  // the run the test saw.
  auto ended = ended_event();
  EXPECT_GE(ended["props"]["duration_s"], 1);
  EXPECT_LE(ended["props"]["duration_s"], std::chrono::duration_cast<std::chrono::seconds>(took).count());
  EXPECT_EQ(ended["props"]["exit_code"], 0) << "the launcher's own exit code";
  EXPECT_EQ(ended["props"]["end_reason"], "exit");
}

TEST_F(SessionMonitorTest, heartbeats_go_to_the_service_until_it_no_longer_knows_the_session) {
  // The game runs until the test has seen what it counts, however slowly
  // the machine goes: three heartbeats answered 204; after a 404, three
  // more touches of the session, each a pass of the monitor a heartbeat
  // interval or more after the last heartbeat (the session is touched as
  // often as a heartbeat is due), in which no heartbeat may follow.
  constexpr auto kInterval = 100ms;
  // Two rounds: with 204 every heartbeat is accepted; with 404 the first heartbeat is refused and
  // the monitor must stop sending.
  for (const int status : {204, 404}) {
    SCOPED_TRACE(status);
    TempDir other;
    auto touches = std::make_shared<std::atomic<int>>(0);
    // The store reads its clock on each touch, so counting readings counts touches.
    sessions = SessionStore::open(other.path(), [touches] {
      touches->fetch_add(1);
      return std::chrono::system_clock::now();
    });
    FakeService service;
    auto api = service::testing::client_for(service);
    // The service's heartbeat as the manager's backend sends it: 404 means
    // the session is unknown.
    auto answered = std::make_shared<std::atomic<int>>(0);
    // Returns false only for a server error with status 404; a success, or any other error, leaves
    // the heartbeats on.
    auto heartbeat = [api, answered](const std::string& id) {
      auto r = service::request_json(*api, "POST", "/v1/play-sessions/" + id + "/heartbeat", nlohmann::json::object());
      answered->fetch_add(1);
      return r || !(r.error().is<content::DepotError::Server>() &&
                    r.error().get_if<content::DepotError::Server>()->status == 404);
    };
    ending.reset();
    service.handle("POST", "/v1/play-sessions/", [status](const service::testing::RecordedRequest&) {
      return FakeAnswer::json(status, status == 204 ? "" : R"({"error":{"code":"not_found","message":"no"}})");
    });
    const fs::path stop = dir.path() / "stop";
    // Removes the stop file the previous round wrote, which would otherwise end this game at once.
    fs::remove(stop);
    const auto started = std::chrono::steady_clock::now();
    auto process =
        platform::spawn_process(script(dir.path(), "game.sh", platform::testing::until_stopped(stop)), {}, dir.path());
    ASSERT_TRUE(process.has_value());
    const std::string id = start_play_session(*sessions, *telemetry, "g-1", "b-1", "stable");
    SessionMonitor m{GameProcess{std::move(*process), std::nullopt},
                     id,
                     "Space Duel",
                     kInterval,
                     sessions,
                     telemetry,
                     heartbeat,
                     [this](std::optional<ui::UiError> crash) { ending.end(std::move(crash)); },
                     kInterval};
    ASSERT_TRUE(start_session_monitor(std::move(m)).has_value());

    const auto until = [](const std::function<bool()>& done) {
      const auto deadline = std::chrono::steady_clock::now() + 120s;
      while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
      return done();
    };
    // 204 waits for three answers; 404 needs only the one answer that stops the heartbeats.
    const int wanted = status == 204 ? 3 : 1;
    EXPECT_TRUE(until([&] { return answered->load() >= wanted; }));
    if (status == 404) {
      const int seen = touches->load();
      // Three touches after the 404 answer are three passes in which a heartbeat was due, so any
      // wrongly sent heartbeat would show in `sent`.
      EXPECT_TRUE(until([&] { return touches->load() >= seen + 3; }));
    }
    std::ofstream(stop).put('\n');
    ASSERT_TRUE(ending.wait(120s));
    const auto played = std::chrono::steady_clock::now() - started;

    const auto sent = service.requests_to("POST", "/v1/play-sessions/" + id + "/heartbeat").size();
    if (status == 204) {
      EXPECT_GE(sent, 3u);
      // At most one per interval of the game's run: the first is due an
      // interval after the start.
      EXPECT_LE(sent, static_cast<std::size_t>(played / kInterval)) << "one about every 100 ms";
    } else {
      EXPECT_EQ(sent, 1u) << "a 404 stops the heartbeats";
    }
  }
}

TEST_F(SessionMonitorTest, the_session_is_touched_while_the_game_runs) {
  auto touched = std::make_shared<std::atomic<int>>(0);
  TempDir other;
  auto clock_seconds = std::make_shared<std::atomic<std::int64_t>>(1'000);
  // Every reading of the store's clock moves it on by a second, so each
  // touch leaves a later last_seen_at.
  sessions = SessionStore::open(other.path(), [clock_seconds] {
    return std::chrono::system_clock::time_point(std::chrono::seconds(clock_seconds->fetch_add(1)));
  });
  // The game runs until the watcher has seen a touch, however slowly the
  // machine goes.
  const fs::path stop = dir.path() / "stop";
  auto process =
      platform::spawn_process(script(dir.path(), "game.sh", platform::testing::until_stopped(stop)), {}, dir.path());
  ASSERT_TRUE(process);
  const std::string id = start_play_session(*sessions, *telemetry, "g-1", "b-1", "stable");
  const auto opened = sessions->sessions().at(0).last_seen_at;
  // `ended` is null; the monitor calls it only when set. A 100 ms interval gives a 25 ms tick.
  SessionMonitor m{GameProcess{std::move(*process), std::nullopt}, id,      "Space Duel", 100ms, sessions, telemetry,
                   [](const std::string&) { return true; },        nullptr, 100ms};
  // Watch the file from here while the monitor runs on this thread.
  std::thread watcher([&] {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (touched->load() == 0 && std::chrono::steady_clock::now() < deadline) {
      auto s = sessions->sessions();
      if (!s.empty() && s[0].last_seen_at > opened) ++*touched;
      std::this_thread::sleep_for(10ms);
    }
    std::ofstream(stop).put('\n');
  });
  // Called directly rather than through `start_session_monitor`; it returns once the job has no
  // process left.
  session_monitor(std::move(m));
  watcher.join();
  EXPECT_GT(touched->load(), 0);
  // Closing the session removed it from the store.
  EXPECT_TRUE(sessions->sessions().empty());
}

TEST(MonitorTick, is_a_quarter_of_the_interval_within_bounds) {
  // 20 ms / 4 = 5 ms is raised to 10 ms; 300 s / 4 = 75 s is capped at 500 ms; 2 s lands exactly
  // on the cap; 0 ms takes the floor.
  const std::pair<std::chrono::milliseconds, std::chrono::milliseconds> cases[] = {
      {20ms, 10ms}, {1s, 250ms}, {300s, 500ms}, {0ms, 10ms}, {2s, 500ms},
  };
  for (const auto& [interval, tick] : cases) EXPECT_EQ(monitor_tick(interval), tick) << interval.count();
}

TEST(CrashNotice, carries_title_and_signed_exit_code) {
  // Quotes in the title are escaped in both the params and the text. The negative exit code stays
  // a signed JSON integer.
  EXPECT_EQ(ui::serialize_ui_error_text(crash_notice("Space \"Duel\"", -1073741819)),
            R"({"code":"game_crashed","params":{"exit_code":-1073741819,"title":"Space \"Duel\""},)"
            R"("text":"Space \"Duel\" closed unexpectedly (exit code -1073741819)."})");
}

}  // namespace
}  // namespace velmarix::telemetry
