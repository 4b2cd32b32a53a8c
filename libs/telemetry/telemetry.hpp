#pragma once
// Telemetry: the one place where the client records usage events. Each event
// becomes a JSON envelope (a fresh time-ordered id, the time, the installation,
// the client version, the consent flags, the event's own props) and joins a
// queue that is written to events.json in the state folder before `record`
// returns, so an event survives the process ending right after. `flush` sends
// the queue to the service in batches; `local_playtime` sums the play time
// still queued. One Telemetry is opened at start-up and shared by reference
// count (the client and the download manager each hold one).
//
// Thread-safety: every member may be called from any thread at once. Each
// field below is GUARDED_BY its mutex, so a clang build checks this list.
// - `account_mutex_` guards `account_`, `locale_mutex_` guards `locale_`,
//   `queue_mutex_` guards `queue_`, `version_` and `next_serial_`. These
//   three are never held inside one another: record reads the account and
//   the locale, releasing each, before it takes the queue.
// - `file_mutex_` guards `writing_` and `attempted_version_`: one write of
//   events.json runs at a time, each of the queue as it is when the write
//   starts (copied under the queue mutex, taken while no other lock is held),
//   so the file always holds one whole state of the queue and a later write
//   never holds an older one. The queue mutex is never held while writing.
// - `flush_mutex_` keeps flushes apart for their whole run (request included);
//   it is the outermost lock: a flush takes the account, queue and file
//   mutexes inside it, one at a time.
// - `consent_analytics` is a lone atomic flag with no ordering needs.
// Recording never fails towards its caller and never waits on the network.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/api_client.hpp"
#include "content/error.hpp"
#include "platform/mutex.hpp"

namespace velmarix::telemetry {

// The wall clock that times events and sessions. Production reads
// std::chrono::system_clock; tests hand in their own.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// Whole Unix seconds of the clock, 0 for a reading before 1970.
std::uint64_t unix_now(const Clock& clock);

inline constexpr std::size_t kBatchSize = 50;
inline constexpr std::uint64_t kMaxAgeSeconds = 604'800;       // seven days
inline constexpr std::uint64_t kRejectedLogLimit = 1'048'576;  // bytes

// One queued event as events.json holds it.
struct Queued {
  std::uint64_t queued_at = 0;         // Unix seconds, the envelope's occurred_at
  std::optional<std::string> account;  // the account it was recorded under
  nlohmann::json event;                // the envelope (an object when we built it)

  // In memory only: which record this is (unique within the process, so that
  // a flush removes exactly what it sent whatever the envelopes' ids say),
  // and the element's compact JSON text, made once, outside the queue lock,
  // and shared with the writes of events.json that hold it.
  std::uint64_t serial = 0;
  std::shared_ptr<const std::string> text;
};

// Whether a queued event may go in this flush: a "client.first_opened" queued
// without an account always may; any other only when signed in and queued
// under the current account.
bool is_sendable(const Queued& queued, bool signed_in, const std::optional<std::string>& current_account);

// Removes the events whose age (now - queued_at, 0 for a time in the future)
// is seven days or more; the others keep their order. Returns how many went.
std::size_t drop_expired(std::vector<Queued>& queue, std::uint64_t now);

// Removes the queued events with these serials (what a flush sent), keeping
// the others' order.
void remove_sent(std::vector<Queued>& queue, const std::unordered_set<std::uint64_t>& serials);

class Telemetry {
 public:
  // path = state_dir / "events.json", the queue read from it (empty when it is
  // missing or unreadable; a file that does not parse is first moved aside to
  // "events.json.damaged", never overwritten), no account, no locale, consent
  // false. Never fails.
  static std::shared_ptr<Telemetry> open(const std::filesystem::path& state_dir, std::string install_id,
                                         std::string client_version, Clock clock = {});

  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::string& install_id() const { return install_id_; }
  const std::string& client_version() const { return client_version_; }

  // Accepts exactly "en", "fr", "es" and "de"; anything else leaves the
  // locale as it was. Once set, a locale is never removed.
  void set_locale(std::string_view code) EXCLUDES(locale_mutex_);
  std::optional<std::string> locale() const EXCLUDES(locale_mutex_);

  void set_account(std::optional<std::string> account) EXCLUDES(account_mutex_);
  std::optional<std::string> account() const EXCLUDES(account_mutex_);

  // Mirrors the user's choice to share play data. Only written into each
  // envelope: it does not decide whether an event is recorded or sent, the
  // service honours it.
  std::atomic<bool> consent_analytics{false};

  // record_as under the current account.
  void record(std::string_view name, std::optional<std::string> game_id, std::optional<std::string> build_id,
              nlohmann::json props) EXCLUDES(account_mutex_, locale_mutex_, queue_mutex_, file_mutex_);
  // Builds the envelope and queues it under `account`; events.json holds the
  // event when this returns (unless the write failed: then it stays in
  // memory and goes out with the next save).
  void record_as(std::optional<std::string> account, std::string_view name, std::optional<std::string> game_id,
                 std::optional<std::string> build_id, nlohmann::json props)
      EXCLUDES(locale_mutex_, queue_mutex_, file_mutex_);

  // Sends the sendable events to "/v1/events" in batches of at most 50 until
  // none is left, logs the entries the service rejects to
  // events-rejected.log, removes what was sent and drops events seven days
  // old. The current account's events go only with tokens of that account
  // (service::request_json_as), never under a user signed in since. Returns
  // how many were sent, or the first failed request's error (the batch then
  // stays queued). One flush runs at a time: a second call waits
  // for the first and then sends only what is still queued.
  std::expected<std::uint64_t, content::DepotError> flush(const service::ApiClient& api, bool signed_in)
      EXCLUDES(flush_mutex_, account_mutex_, queue_mutex_, file_mutex_);

  // Seconds of play per game id from the "play.session_ended" events still
  // queued under the current account.
  std::map<std::string, std::uint64_t> local_playtime() const EXCLUDES(account_mutex_, queue_mutex_);

  // Whether any event is queued (the background loop flushes only then).
  bool has_queued() const EXCLUDES(queue_mutex_);
  // A copy of the queue, oldest first.
  std::vector<Queued> queued() const EXCLUDES(queue_mutex_);

  // Unix seconds of the store's clock.
  std::uint64_t now() const { return unix_now(clock_); }
  const Clock& clock() const { return clock_; }

 private:
  Telemetry(std::filesystem::path path, std::string install_id, std::string client_version, Clock clock);

  // Writes events.json so that it holds the queue at least as new as
  // `version`. Callers hold no lock; concurrent callers share one write.
  void save_queue(std::uint64_t version) EXCLUDES(queue_mutex_, file_mutex_);
  void append_rejected(const nlohmann::json& rejected);

  const std::filesystem::path path_;
  const std::string install_id_;
  const std::string client_version_;
  const Clock clock_;

  mutable platform::Mutex account_mutex_;
  std::optional<std::string> account_ GUARDED_BY(account_mutex_);

  mutable platform::Mutex locale_mutex_;
  std::optional<std::string> locale_ GUARDED_BY(locale_mutex_);

  mutable platform::Mutex queue_mutex_;
  std::vector<Queued> queue_ GUARDED_BY(queue_mutex_);
  std::uint64_t version_ GUARDED_BY(queue_mutex_) = 0;  // raised by every change
  std::uint64_t next_serial_ GUARDED_BY(queue_mutex_) = 1;

  platform::Mutex file_mutex_;
  platform::CondVar file_written_;  // signalled, under file_mutex_, when a write ends
  bool writing_ GUARDED_BY(file_mutex_) = false;
  // The newest queue a write was made of.
  std::uint64_t attempted_version_ GUARDED_BY(file_mutex_) = 0;

  platform::Mutex flush_mutex_;
};

}  // namespace velmarix::telemetry
