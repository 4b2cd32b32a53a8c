#pragma once
// The session monitor: one "velmarix-session" thread per started game. While
// the game (its job: the game and every process it started) runs, it keeps
// the play session fresh every 15 s and, once per heartbeat interval, tells
// the service that the session is alive from a short-lived
// "velmarix-heartbeat" thread. When the game has ended it closes the play
// session with its duration, exit code and end reason, and hands over to the
// launcher's end steps (the entry's earlier state, the running count, the
// interface events, the crash notice).
//
// Thread-safety: a SessionMonitor is owned by its thread. It takes no lock of
// its own: the session store, the telemetry and the end steps lock inside
// themselves. `stop_heartbeats` and `heartbeat_in_flight` are atomic flags
// shared with the heartbeat threads by reference count; the exchange on
// `heartbeat_in_flight` keeps a second heartbeat from starting while one runs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/process.hpp"
#include "ui/ui_error.hpp"
#include "telemetry/session_store.hpp"
#include "telemetry/telemetry.hpp"

namespace velmarix::telemetry {

// A started game: its process and job, and its exit code once observed.
struct GameProcess {
  platform::Process process;
  std::optional<std::int32_t> exit;
};

// The exit code a session reports: the program's own exit code, or, when a
// signal ended it, minus the signal's number (so every death by a signal is
// a crash).
std::int32_t exit_code_of(const platform::ExitStatus& status);

struct SessionMonitor {
  GameProcess process;
  std::string session_id;
  std::string title;  // for the crash notice
  std::chrono::milliseconds heartbeat_interval{std::chrono::seconds(300)};
  std::shared_ptr<SessionStore> sessions;
  std::shared_ptr<Telemetry> telemetry;
  // Sends one heartbeat of the session; false only when the service answered
  // that it does not know the session (no further heartbeat is sent then).
  std::function<bool(const std::string& session_id)> heartbeat;
  // The launcher's end steps, run once after the play session was closed:
  // the entry's earlier state, the running count, "installs-changed", and
  // the crash notice when one is given.
  std::function<void(std::optional<ui::UiError> crash)> ended;
  // How often the session is touched; only tests shorten it.
  std::chrono::milliseconds touch_every{std::chrono::seconds(15)};
};

// How long each pass of the monitor sleeps: a quarter of the heartbeat
// interval, within 10 ms and 500 ms.
std::chrono::milliseconds monitor_tick(std::chrono::milliseconds heartbeat_interval);

// "{title} closed unexpectedly (exit code {code})." with the params
// "exit_code" (a JSON integer) and "title".
ui::UiError crash_notice(std::string_view title, std::int32_t exit_code);

// The body of the "velmarix-session" thread: returns once the game has ended
// and the end steps have run.
void session_monitor(SessionMonitor monitor);

// The body of one "velmarix-heartbeat" thread.
void heartbeat_thread_main(const std::function<bool(const std::string&)>& heartbeat, const std::string& session_id,
                           const std::shared_ptr<std::atomic<bool>>& stop_heartbeats,
                           const std::shared_ptr<std::atomic<bool>>& heartbeat_in_flight);

// Starts the "velmarix-session" thread, detached. When the thread cannot be
// started the monitor is handed back untouched with the system's error, so
// the caller can watch the game some other way.
std::expected<void, std::pair<std::error_code, SessionMonitor>> start_session_monitor(SessionMonitor monitor);

}  // namespace velmarix::telemetry
