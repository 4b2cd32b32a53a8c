#pragma once
// SessionStore: the play sessions that have started and not yet ended, kept
// in sessions.json in the state folder, so that a session whose end was never
// seen (the client closed or crashed while the game ran) is still closed and
// reported at the next start. The launch opens a session, its monitor touches
// it every 15 s and ends it; start-up recovers what an earlier run left. One
// store per process, shared by reference count (the download manager holds it).
//
// Thread-safety: every member may be called from any thread. `mutex_` guards
// `open_` (GUARDED_BY, checked by clang) and is held around a change of the list and its write to
// sessions.json, so the file always holds one state of the list. It is never
// held together with a telemetry mutex: the free functions below read the
// telemetry account before taking it and record after releasing it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "platform/mutex.hpp"
#include "telemetry/telemetry.hpp"

namespace velmarix::telemetry {

struct OpenSession {
  std::string id;  // UUID v7, the same generator as event ids
  std::string game_id;
  std::string build_id;
  std::string channel;
  std::optional<std::string> account;  // the telemetry account when it opened
  std::uint64_t started_at = 0;        // Unix seconds
  std::uint64_t last_seen_at = 0;      // Unix seconds, raised by every touch

  static constexpr auto json_record() {
    namespace json = base::json;
    return json::record("OpenSession", json::field("id", &OpenSession::id),
                        json::field("game_id", &OpenSession::game_id), json::field("build_id", &OpenSession::build_id),
                        json::field("channel", &OpenSession::channel), json::field("account", &OpenSession::account),
                        json::field("started_at", &OpenSession::started_at),
                        json::field("last_seen_at", &OpenSession::last_seen_at));
  }
  bool operator==(const OpenSession&) const = default;
};

class SessionStore {
 public:
  // path = state_dir / "sessions.json", the list read from it (empty when it
  // is missing or unreadable; a file that does not parse is first moved aside
  // to "sessions.json.damaged"). Never fails.
  static std::shared_ptr<SessionStore> open(const std::filesystem::path& state_dir, Clock clock = {});

  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Marks the session as seen now and rewrites sessions.json, also when no
  // open session has this id.
  void touch(std::string_view session_id) EXCLUDES(mutex_);

  // Appends a session and saves.
  void add(OpenSession session) EXCLUDES(mutex_);
  // Removes the first session with this id and saves; none (and no write)
  // when no open session has it.
  std::optional<OpenSession> take(std::string_view session_id) EXCLUDES(mutex_);

  // A copy of the open sessions, in the order they were opened.
  std::vector<OpenSession> sessions() const EXCLUDES(mutex_);

  std::uint64_t now() const { return unix_now(clock_); }

 private:
  SessionStore(std::filesystem::path path, Clock clock);
  // Writes the list; called with mutex_ held. A failure is dropped: the list
  // stays in memory and reaches the file with the next save.
  void save() REQUIRES(mutex_);

  const std::filesystem::path path_;
  const Clock clock_;
  mutable platform::Mutex mutex_;
  std::vector<OpenSession> open_ GUARDED_BY(mutex_);
};

// Opens a session for a game just started and records "play.session_started"
// under the current account. Returns the session's id.
std::string start_play_session(SessionStore& store, Telemetry& telemetry, std::string_view game_id,
                               std::string_view build_id, std::string_view channel);

// Closes the session and records "play.session_ended" under the session's own
// account (not the current one). An id that is not open does nothing.
void end_play_session(SessionStore& store, Telemetry& telemetry, std::string_view session_id, std::uint64_t duration_s,
                      std::optional<std::int32_t> exit_code, std::string_view end_reason);

// Closes every session left open by an earlier run, with the play time it
// was last seen at, no exit code and the end reason "recovered".
void recover_play_sessions(SessionStore& store, Telemetry& telemetry);

}  // namespace velmarix::telemetry
