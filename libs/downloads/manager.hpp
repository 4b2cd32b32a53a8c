#pragma once
// Manager: the download and launch manager, one per process. It keeps one
// Entry per game and channel of installs.json, the queue of jobs for the
// single worker thread ("velmarix-downloads") and the job files jobs.json and
// paused.json, through which unfinished and paused jobs survive a restart.
// Commands, the worker, the background update check and the session monitors
// share it by reference count.
//
// Locks, each guarding its own fields, never held inside one another except
// where said:
//   state_mutex_         state_ (queue, current job, entries, shutdown, the
//                        worker count). Held
//                        only for short copies and changes: never across a
//                        Backend, Telemetry, UiEvents or install-engine call or
//                        a job-file write. The one exception is abandon(),
//                        which rewrites installs.json with it held, so
//                        installs_mutex_ may be taken inside it.
//   installs_mutex_      every read-change-write of installs.json.
//   library_dir_mutex_   library_dir_.
//   writing_mutex_       writing_ (titles of games being uninstalled).
//   heartbeat_mutex_     heartbeat_interval_.
//   JobFiles' two mutexes, one per job file (see job_files.hpp).
// `wake_` pairs with state_mutex_. Entry::cancel flags are read by the install
// engine without a lock. `running_` is atomic.
//
// UiEvents and telemetry are always called after the state mutex is released.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "content/error.hpp"
#include "install/install.hpp"
#include "downloads/backend.hpp"
#include "downloads/entry.hpp"
#include "downloads/install_view.hpp"
#include "downloads/job.hpp"
#include "downloads/job_files.hpp"
#include "downloads/ui_events.hpp"
#include "platform/mutex.hpp"
#include "ui/ui_error.hpp"
#include "telemetry/session_monitor.hpp"
#include "telemetry/session_store.hpp"
#include "telemetry/telemetry.hpp"

namespace velmarix::downloads {

// The build a failed install or update job was installing.
struct FailedBuild {
  std::string build_id;
  bool is_update = false;
};

class Manager {
  struct Private {};

 public:
  Manager(Private, const std::filesystem::path& state_dir, std::shared_ptr<Backend> backend,
          std::shared_ptr<telemetry::Telemetry> telemetry, std::shared_ptr<telemetry::SessionStore> sessions,
          std::shared_ptr<UiEvents> ui);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Builds the manager from installs.json, jobs.json, paused.json and each
  // game's bookkeeping; never fails. Jobs that were unfinished at the last
  // exit are queued again unless the user paused them. Starts no thread.
  static std::shared_ptr<Manager> create(const std::filesystem::path& state_dir, std::shared_ptr<Backend> backend,
                                         std::shared_ptr<telemetry::Telemetry> telemetry,
                                         std::shared_ptr<telemetry::SessionStore> sessions,
                                         std::shared_ptr<UiEvents> ui);

  // ---- State ----------------------------------------------------------------

  // Replaces an entry's state (no event); used to restore the state a game
  // had before it ran.
  void set_state(const JobKey& key, InstallState state) EXCLUDES(state_mutex_);
  // Paused with the entry's byte progress, speed 0 (no file, no event).
  void mark_paused(const JobKey& key) EXCLUDES(state_mutex_);
  void set_library_dir(std::optional<std::filesystem::path> dir) EXCLUDES(library_dir_mutex_);
  void save_job(const JobKey& key, JobKind kind) { job_files_.save_job(key, kind); }
  void save_paused(const JobKey& key, bool paused) { job_files_.save_paused(key, paused); }

  // A copy of one entry, or none.
  std::optional<Entry> entry(const JobKey& key) const EXCLUDES(state_mutex_);
  // The job the worker runs now, and the jobs waiting, in order.
  std::optional<JobKey> current_job() const EXCLUDES(state_mutex_);
  std::vector<Job> queued_jobs() const EXCLUDES(state_mutex_);

  // ---- Worker and jobs ------------------------------------------------------

  // Queues a job: clears the paused mark, persists install and update jobs,
  // resets the entry to queued with a fresh cancel flag, appends the job
  // unless one for the key already waits, wakes the worker and sends
  // installs-changed. Refused with "busy" while the game is being uninstalled.
  std::expected<void, ui::UiError> enqueue(JobKey key, JobKind kind) EXCLUDES(state_mutex_);
  // Runs one job to its end; the worker's.
  void run_job(const JobKey& key, JobKind kind) EXCLUDES(state_mutex_);
  // For tests of the moment between a job's end and the worker letting it
  // go: called on the worker thread after each job has run. Set before the
  // worker starts; never set outside tests.
  void set_job_end_hook(std::function<void(const JobKey&)> hook) { job_end_hook_ = std::move(hook); }
  // The progress callback given to the install engine for a job of `key`;
  // callable from several threads at once.
  std::function<void(const install::InstallProgress&)> progress_callback(const JobKey& key);
  // Counts the fetches of the key's job that wait for the network.
  NetworkWaitWatcher network_wait_watcher(const JobKey& key);
  // Records a failed job in one step with its entry: paused (an install or
  // update) or needing repair (a repair), or, given `playable_version`,
  // installed with that version, the job over. A job asked from that step on
  // is queued behind it.
  void fail_job(const JobKey& key, JobKind kind, const content::DepotError& error,
                const std::optional<FailedBuild>& build, std::uint64_t bytes_downloaded,
                const std::optional<std::string>& playable_version = std::nullopt) EXCLUDES(state_mutex_);
  // Settles a cancelled job: discards the unfinished download and returns the
  // entry to installed, or removes the game when nothing stays installed.
  void abandon(const JobKey& key) EXCLUDES(state_mutex_);

  // ---- Install list ---------------------------------------------------------

  // Every entry, sorted by title then channel (byte order), as one moment.
  std::vector<InstallView> installs() const EXCLUDES(state_mutex_);
  // Titles of the games writing files now: verifying, or being uninstalled.
  std::vector<std::string> restart_blockers() const EXCLUDES(state_mutex_, writing_mutex_);
  // The worker takes no further job and running transfers stop as if paused;
  // the job files keep them for the next start (or resume_worker). No event.
  void stop_for_restart() EXCLUDES(state_mutex_);

  // ---- Per-game operations --------------------------------------------------

  std::expected<void, ui::UiError> install(GameRef game, std::string_view channel)
      EXCLUDES(state_mutex_, library_dir_mutex_, installs_mutex_);
  std::expected<void, ui::UiError> pause(std::string_view game_id, std::string_view channel) EXCLUDES(state_mutex_);
  std::expected<void, ui::UiError> resume(std::string_view game_id, std::string_view channel) EXCLUDES(state_mutex_);
  void cancel(std::string_view game_id, std::string_view channel) EXCLUDES(state_mutex_);
  std::expected<std::filesystem::path, ui::UiError> folder(std::string_view game_id, std::string_view channel) const
      EXCLUDES(state_mutex_);
  // Whether the game may be changed now (no job, no run, no uninstall).
  std::expected<void, ui::UiError> check_idle(std::string_view game_id, std::string_view channel) const
      EXCLUDES(state_mutex_);
  // True when the game folder still exists after its files were removed.
  std::expected<bool, ui::UiError> uninstall(std::string_view game_id, std::string_view channel)
      EXCLUDES(state_mutex_, writing_mutex_, installs_mutex_);

  // ---- Update check ---------------------------------------------------------

  // Compares every installed game with its channel's current build and
  // switches entries between installed and update_available.
  void refresh() EXCLUDES(state_mutex_);

  // ---- Game launch (launch.cpp) ---------------------------------------------

  // How the launch starts a monitor thread; tests hand in one that fails.
  using MonitorStarter = std::function<std::expected<void, std::pair<std::error_code, telemetry::SessionMonitor>>(
      telemetry::SessionMonitor)>;

  // Starts an installed game: refuses one that is missing, running or not
  // ready; marks it running; checks its files and signed manifest; starts its
  // program; opens its play session and hands it to a session monitor, which
  // gives the entry its earlier state back when the game has ended. A failure
  // after the game was marked running is also sent as an "error" notice.
  static std::expected<void, ui::UiError> play(const std::shared_ptr<Manager>& manager, std::string_view game_id,
                                               std::string_view channel,
                                               MonitorStarter start_monitor = telemetry::start_session_monitor);

  // ---- Shared parts ---------------------------------------------------------

  Backend& backend() const { return *backend_; }
  UiEvents& ui() const { return *ui_; }
  const std::shared_ptr<telemetry::Telemetry>& telemetry() const { return telemetry_; }
  const std::shared_ptr<telemetry::SessionStore>& sessions() const { return sessions_; }
  // How often a running game's session tells the service it is alive (300 s;
  // tests shorten it).
  std::chrono::milliseconds heartbeat_interval() const EXCLUDES(heartbeat_mutex_);
  void set_heartbeat_interval(std::chrono::milliseconds interval) EXCLUDES(heartbeat_mutex_);
  // Launched games whose monitor has not ended yet.
  std::atomic<std::uint32_t>& running() { return running_; }

 private:
  friend std::thread start_worker(std::shared_ptr<Manager> manager);
  friend void resume_worker(const std::shared_ptr<Manager>& manager);
  friend void worker_loop(std::shared_ptr<Manager> manager);

  struct State {
    std::deque<Job> queue;
    std::optional<JobKey> current;
    // The current job has given its entry the final state: the worker only
    // records and reports it now, so a job asked for the game waits behind it
    // instead of being refused.
    bool current_settled = false;
    std::unordered_map<JobKey, Entry, JobKeyHash> entries;
    bool shutdown = false;
    // Worker threads started and not yet ended (at most one).
    int workers = 0;
  };

  // Whether the worker's current job is the key's and still working on it
  // (not yet settled).
  bool job_at_work(const JobKey& key) const REQUIRES(state_mutex_);
  void settle_current(const JobKey& key) REQUIRES(state_mutex_);
  void run_verify(const JobKey& key, const std::filesystem::path& dir) EXCLUDES(state_mutex_);
  void run_transfer(const JobKey& key, JobKind kind, const Entry& snapshot) EXCLUDES(state_mutex_);
  // After a stop request met the job: abandon, mark paused, or nothing when
  // the job was queued again meanwhile.
  void settle_stopped(const JobKey& key) EXCLUDES(state_mutex_);
  // After an install or update job failed over an installed build: a
  // refusal by the folder before the install started ends the job (off
  // jobs.json) and keeps the reason with the installed record. True when the
  // game stays installed and playable.
  bool end_refused_job(const JobKey& key, const std::filesystem::path& dir, const content::DepotError& error)
      EXCLUDES(state_mutex_);
  // Before a repair puts the channel's build into a folder whose installed
  // record is damaged or gone: drops the folder's own bookkeeping where it
  // stands in the way of the install.
  content::Status clear_for_reinstall(const JobKey& key, const std::filesystem::path& dir);
  // Removes the game from installs.json under installs_mutex_; errors are
  // returned for the caller to drop or show.
  content::Status remove_from_registry(const JobKey& key) EXCLUDES(installs_mutex_);
  // Marks an entry as uninstalling when it may be changed now.
  std::expected<Entry, ui::UiError> begin_uninstall(const JobKey& key) EXCLUDES(state_mutex_);
  // Ends an uninstall that failed on the way: the game stays, listed as an
  // uninstall that did not finish.
  void end_unfinished_uninstall(const JobKey& key) EXCLUDES(state_mutex_);

  const std::filesystem::path installs_path_;
  const std::shared_ptr<Backend> backend_;
  const std::shared_ptr<telemetry::Telemetry> telemetry_;
  const std::shared_ptr<telemetry::SessionStore> sessions_;
  const std::shared_ptr<UiEvents> ui_;
  JobFiles job_files_;
  // Set before the worker starts, then only read by it.
  std::function<void(const JobKey&)> job_end_hook_;

  mutable platform::Mutex state_mutex_;
  State state_ GUARDED_BY(state_mutex_);
  platform::CondVar wake_;

  // Guards the file installs.json, not a field; may be taken under state_mutex_.
  platform::Mutex installs_mutex_;

  mutable platform::Mutex library_dir_mutex_;
  std::optional<std::filesystem::path> library_dir_ GUARDED_BY(library_dir_mutex_);

  mutable platform::Mutex writing_mutex_;
  std::vector<std::string> writing_ GUARDED_BY(writing_mutex_);

  mutable platform::Mutex heartbeat_mutex_;
  std::chrono::milliseconds heartbeat_interval_ GUARDED_BY(heartbeat_mutex_) = std::chrono::seconds(300);

  std::atomic<std::uint32_t> running_{0};
};

// Starts the worker thread "velmarix-downloads", which holds its own reference
// to the manager. Ends the process when the thread cannot start.
std::thread start_worker(std::shared_ptr<Manager> manager);

// Undoes stop_for_restart after a restart that did not happen: the worker
// takes jobs again (a new one when the stopped one has ended). Entries the
// stop paused stay paused; queued jobs run. Nothing when no stop was asked.
void resume_worker(const std::shared_ptr<Manager>& manager);

// The worker's body: runs queued jobs one at a time until stop_for_restart.
void worker_loop(std::shared_ptr<Manager> manager);

// A game id of 36 characters in hyphenated UUID form and a channel of
// "stable", "beta" or "demo"; otherwise the Other error that fails the job
// before either reaches a request.
content::Status check_job_key(const JobKey& key);

}  // namespace velmarix::downloads
