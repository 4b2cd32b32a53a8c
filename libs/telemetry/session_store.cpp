/*
 * Keeps the open play sessions in memory and rewrites sessions.json after each change, with one
 * mutex held across both steps. open loads the file once; add, touch and take change the list and
 * save it; sessions hands out a copy. The free functions link the store to Telemetry: each store
 * call has returned, releasing the store's mutex, before any event is recorded, and the account is
 * read from Telemetry before add is called.
 */
#include "telemetry/session_store.hpp"

#include <algorithm>
#include <utility>

#include "base/time_text.hpp"
#include "content/write_file_atomic.hpp"
#include "base/uuid.hpp"
#include "telemetry/state_file.hpp"

namespace velmarix::telemetry {

SessionStore::SessionStore(std::filesystem::path path, Clock clock)
    : path_(std::move(path)), clock_(std::move(clock)) {}

std::shared_ptr<SessionStore> SessionStore::open(const std::filesystem::path& state_dir, Clock clock) {
  // The constructor is private, so the store is built with new rather than make_shared.
  std::shared_ptr<SessionStore> store(new SessionStore(state_dir / "sessions.json", std::move(clock)));
  // A missing, unreadable or damaged file gives none here, and the store starts empty.
  if (auto list = read_state_file<std::vector<OpenSession>>(store->path_)) {
    // Nobody else can see the store yet; the lock is for the analysis's sake.
    platform::MutexLock lock(store->mutex_);
    store->open_ = std::move(*list);
  }
  return store;
}

void SessionStore::save() { (void)content::write_file_atomic(path_, base::json::write(open_)); }

void SessionStore::touch(std::string_view session_id) {
  // The clock is read before locking, so the lock covers only the list and the write.
  const std::uint64_t now = unix_now(clock_);
  platform::MutexLock lock(mutex_);
  auto it = std::ranges::find(open_, session_id, &OpenSession::id);
  if (it != open_.end()) it->last_seen_at = now;
  // The list is saved even when no id matched, which rewrites the file unchanged.
  save();
}

void SessionStore::add(OpenSession session) {
  platform::MutexLock lock(mutex_);
  open_.push_back(std::move(session));
  save();
}

std::optional<OpenSession> SessionStore::take(std::string_view session_id) {
  platform::MutexLock lock(mutex_);
  auto it = std::ranges::find(open_, session_id, &OpenSession::id);
  if (it == open_.end()) return std::nullopt;
  // Moved out before erase, since erase invalidates it.
  OpenSession session = std::move(*it);
  open_.erase(it);
  save();
  return session;
}

std::vector<OpenSession> SessionStore::sessions() const {
  platform::MutexLock lock(mutex_);
  return open_;
}

std::string start_play_session(SessionStore& store, Telemetry& telemetry, std::string_view game_id,
                               std::string_view build_id, std::string_view channel) {
  // One reading serves as both started_at and last_seen_at, so an untouched session has duration
  // 0.
  const std::uint64_t now = store.now();
  std::string id = base::new_uuid_v7();
  store.add(OpenSession{id, std::string(game_id), std::string(build_id), std::string(channel), telemetry.account(), now,
                        now});
  auto props = nlohmann::json::object();
  props["channel"] = std::string(channel);
  props["play_session_id"] = id;
  telemetry.record_as(telemetry.account(), "play.session_started", std::string(game_id), std::string(build_id),
                      std::move(props));
  return id;
}

void end_play_session(SessionStore& store, Telemetry& telemetry, std::string_view session_id, std::uint64_t duration_s,
                      std::optional<std::int32_t> exit_code, std::string_view end_reason) {
  // An unknown or already ended id gives none, so each session records at most one end event.
  auto session = store.take(session_id);
  if (!session) return;
  auto props = nlohmann::json::object();
  props["duration_s"] = duration_s;
  props["end_reason"] = std::string(end_reason);
  props["exit_code"] = exit_code ? nlohmann::json(*exit_code) : nlohmann::json(nullptr);
  props["play_session_id"] = session->id;
  telemetry.record_as(std::move(session->account), "play.session_ended", std::move(session->game_id),
                      std::move(session->build_id), std::move(props));
}

void recover_play_sessions(SessionStore& store, Telemetry& telemetry) {
  // Iterates a copy, because each end_play_session takes its session out of the store's list.
  for (const auto& s : store.sessions()) {
    // Guards against a clock set back: started 500 and last seen 400 give 0 instead of an unsigned
    // wrap.
    const std::uint64_t duration = s.last_seen_at > s.started_at ? s.last_seen_at - s.started_at : 0;
    end_play_session(store, telemetry, s.id, duration, std::nullopt, "recovered");
  }
}

}  // namespace velmarix::telemetry
