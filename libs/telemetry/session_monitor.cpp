#include "telemetry/session_monitor.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/thread_name.hpp"

namespace velmarix::telemetry {
namespace {

using Steady = std::chrono::steady_clock;

// A failed query of the job counts as "still running" this many passes in a
// row once the game's own process is gone; after that the game is taken as
// ended, so a job that can no longer be read cannot keep a session open for
// ever.
constexpr int kFailedQueriesBeforeEnd = 3;

// Tests the game's own process without waiting and keeps its exit code once
// seen. A failed test counts as running.
void observe_exit(GameProcess& game) {
  if (game.exit) return;
  auto status = game.process.try_wait();
  if (status && *status) game.exit = exit_code_of(**status);
}

}  // namespace

std::int32_t exit_code_of(const platform::ExitStatus& status) {
  return status.signal != 0 ? -status.signal : status.code;
}

std::chrono::milliseconds monitor_tick(std::chrono::milliseconds heartbeat_interval) {
  return std::clamp(heartbeat_interval / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(500));
}

ui::UiError crash_notice(std::string_view title, std::int32_t exit_code) {
  auto error = ui::ui_error_with_text("game_crashed", std::string(title) + " closed unexpectedly (exit code " +
                                                          std::to_string(exit_code) + ").");
  error.params["exit_code"] = exit_code;
  return ui::with_param(std::move(error), "title", title);
}

void heartbeat_thread_main(const std::function<bool(const std::string&)>& heartbeat, const std::string& session_id,
                           const std::shared_ptr<std::atomic<bool>>& stop_heartbeats,
                           const std::shared_ptr<std::atomic<bool>>& heartbeat_in_flight) {
  platform::set_current_thread_name("velmarix-heartbeat");
  if (!heartbeat(session_id)) stop_heartbeats->store(true);
  heartbeat_in_flight->store(false);
}

void session_monitor(SessionMonitor m) {
  const auto started = Steady::now();
  auto last_touch = started;
  auto last_heartbeat = started;
  auto stop_heartbeats = std::make_shared<std::atomic<bool>>(false);
  auto heartbeat_in_flight = std::make_shared<std::atomic<bool>>(false);
  const auto tick = monitor_tick(m.heartbeat_interval);
  int failed_queries = 0;

  for (;;) {
    observe_exit(m.process);
    // The game has ended when no process of its job is left: the exit of its
    // own process alone does not end a session while a process it started
    // runs on (a launcher that starts the real game and exits).
    auto active = m.process.process.job_active();
    if (active) {
      failed_queries = 0;
      if (!*active) break;
    } else if (m.process.exit && ++failed_queries >= kFailedQueriesBeforeEnd) {
      break;
    }

    std::this_thread::sleep_for(tick);

    if (Steady::now() - last_touch >= m.touch_every) {
      m.sessions->touch(m.session_id);
      last_touch = Steady::now();
    }
    if (Steady::now() - last_heartbeat >= m.heartbeat_interval && !stop_heartbeats->load() &&
        !heartbeat_in_flight->exchange(true)) {
      last_heartbeat = Steady::now();
      try {
        std::thread(heartbeat_thread_main, m.heartbeat, m.session_id, stop_heartbeats, heartbeat_in_flight).detach();
      } catch (const std::system_error&) {
        // No thread for it: the flag stays set, and this session sends no
        // further heartbeat.
      }
    }
  }

  // The game's process may have ended since this pass tested it: test it
  // once more, so that a crash between two passes is reported as one.
  observe_exit(m.process);
  const bool crashed = m.process.exit && *m.process.exit != 0;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Steady::now() - started).count();
  end_play_session(*m.sessions, *m.telemetry, m.session_id,
                   static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0)), m.process.exit,
                   crashed ? "crash" : "exit");
  std::optional<ui::UiError> notice;
  if (crashed) notice = crash_notice(m.title, *m.process.exit);
  if (m.ended) m.ended(std::move(notice));
}

std::expected<void, std::pair<std::error_code, SessionMonitor>> start_session_monitor(SessionMonitor monitor) {
  // The monitor stays ours until the thread has started, so a failed start
  // can hand it back.
  auto holder = std::make_shared<SessionMonitor>(std::move(monitor));
  try {
    std::thread([holder] {
      platform::set_current_thread_name("velmarix-session");
      session_monitor(std::move(*holder));
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::pair<std::error_code, SessionMonitor>(e.code(), std::move(*holder)));
  }
  return {};
}

}  // namespace velmarix::telemetry
