// The download worker: its loop, queueing, the job runner, progress,
// failures and the settling of cancelled jobs.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "install/install_records.hpp"
#include "content/manifest.hpp"
#include "install/uninstall.hpp"
#include "install/verify.hpp"
#include "downloads/download_errors.hpp"
#include "downloads/manager.hpp"
#include "platform/fs.hpp"
#include "platform/mutex.hpp"
#include "platform/thread_name.hpp"

namespace velmarix::downloads {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Per running install, update or repair job; its own mutex guards every field
// and is released before the state mutex is taken.
struct ProgressState {
  platform::Mutex mutex;
  Clock::time_point last_sample GUARDED_BY(mutex) = Clock::now();
  std::uint64_t last_bytes GUARDED_BY(mutex) = 0;
  Clock::time_point last_emit GUARDED_BY(mutex) = last_sample;
};

constexpr auto kSpeedWindow = std::chrono::milliseconds(800);
constexpr auto kEmitInterval = std::chrono::milliseconds(200);

std::uint64_t speed_of(std::uint64_t delta, double seconds) {
  const double speed = static_cast<double>(delta) / seconds;
  if (!(speed > 0)) return 0;  // also not-a-number
  if (speed >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(speed);
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The thread of a worker already counted in `workers`.
std::thread spawn_worker(std::shared_ptr<Manager> manager) {
  try {
    return std::thread([manager = std::move(manager)]() mutable {
      platform::set_current_thread_name("velmarix-downloads");
      worker_loop(std::move(manager));
    });
  } catch (const std::system_error&) {
    std::fputs("fatal: worker thread starts\n", stderr);
    std::abort();
  }
}

}  // namespace

std::thread start_worker(std::shared_ptr<Manager> manager) {
  {
    platform::MutexLock lock(manager->state_mutex_);
    ++manager->state_.workers;
  }
  return spawn_worker(std::move(manager));
}

void resume_worker(const std::shared_ptr<Manager>& manager) {
  bool start = false;
  {
    platform::MutexLock lock(manager->state_mutex_);
    if (!manager->state_.shutdown) return;
    manager->state_.shutdown = false;
    // A worker that has not ended yet sees the flag cleared and goes on.
    start = manager->state_.workers == 0;
    if (start) ++manager->state_.workers;
  }
  manager->wake_.notify_all();
  if (start) spawn_worker(manager).detach();
}

void worker_loop(std::shared_ptr<Manager> manager) {
  for (;;) {
    Job job;
    {
      platform::MutexLock lock(manager->state_mutex_);
      for (;;) {
        if (manager->state_.shutdown) {
          --manager->state_.workers;
          return;  // queued jobs stay for the next start
        }
        if (!manager->state_.queue.empty()) break;
        manager->wake_.wait(manager->state_mutex_);
      }
      job = std::move(manager->state_.queue.front());
      manager->state_.queue.pop_front();
      manager->state_.current = job.key;
      manager->state_.current_settled = false;
    }
    manager->run_job(job.key, job.kind);
    if (manager->job_end_hook_) manager->job_end_hook_(job.key);
    {
      platform::MutexLock lock(manager->state_mutex_);
      manager->state_.current.reset();
      manager->state_.current_settled = false;
    }
    manager->ui().installs_changed();
  }
}

std::expected<void, ui::UiError> Manager::enqueue(JobKey key, JobKind kind) {
  {
    platform::MutexLock lock(state_mutex_);
    auto it = state_.entries.find(key);
    if (it != state_.entries.end() && it->second.uninstalling) return std::unexpected(busy_error());
  }
  save_paused(key, false);
  save_job(key, kind);
  {
    platform::MutexLock lock(state_mutex_);
    if (auto it = state_.entries.find(key); it != state_.entries.end()) {
      Entry& entry = it->second;
      if (entry.uninstalling) return std::unexpected(busy_error());
      entry.state = InstallState::Queued{};
      if (kind == JobKind::Verify) {
        entry.clear_error_unless_update_refused();
      } else {
        entry.error.reset();
      }
      entry.kind = kind;
      entry.stop = StopRequest::None;
      entry.cancel = new_cancel_flag();  // a job that still runs keeps its own
    }
    const bool waiting = std::ranges::any_of(state_.queue, [&](const Job& job) { return job.key == key; });
    if (!waiting) state_.queue.push_back(Job{std::move(key), kind});
  }
  wake_.notify_all();
  ui_->installs_changed();
  return {};
}

bool Manager::job_at_work(const JobKey& key) const {
  return state_.current && *state_.current == key && !state_.current_settled;
}

void Manager::settle_current(const JobKey& key) {
  if (state_.current && *state_.current == key) state_.current_settled = true;
}

void Manager::run_job(const JobKey& key, JobKind kind) {
  auto snapshot = entry(key);
  if (!snapshot) return;
  if (kind == JobKind::Verify) {
    run_verify(key, snapshot->dir);
  } else {
    run_transfer(key, kind, *snapshot);
  }
}

void Manager::run_verify(const JobKey& key, const fs::path& dir) {
  {
    platform::MutexLock lock(state_mutex_);
    if (auto it = state_.entries.find(key); it != state_.entries.end()) it->second.state = InstallState::Verifying{};
  }
  ui_->installs_changed();

  auto keys = backend_->trusted_keys();
  content::Result<install::VerifyReport> report =
      keys ? install::verify_install(dir, *keys, true) : std::unexpected(keys.error());
  std::optional<ui::UiError> problem;
  if (!report) {
    problem = download_error_to_ui(report.error());
  } else {
    if (report->pending || !report->mismatched.empty() || !report->missing.empty()) problem = file_mismatch_error();
    // What the files were found to be outlives the client: a file damaged
    // in its content alone keeps the size and time its record vouches for.
    // A finding the record cannot take would be forgotten at the next start,
    // the game listed as playable again: the verify says why instead.
    auto damaged = damaged_paths(*report);
    const bool found = !damaged.empty();
    if (auto noted = install::note_damaged_files(dir, report->build_id, std::move(damaged)); !noted && found) {
      problem = download_error_to_ui(noted.error());
    }
  }
  {
    platform::MutexLock lock(state_mutex_);
    settle_current(key);
    if (auto it = state_.entries.find(key); it != state_.entries.end()) {
      Entry& entry = it->second;
      entry.kind = JobKind::None;
      if (problem) {
        entry.state = InstallState::NeedsRepair{};
        entry.error = problem;
      } else {
        entry.state = InstallState::Installed{report->version};
        entry.clear_error_unless_update_refused();
      }
    }
  }
  // A verification that could not run says why, rather than blaming a file.
  if (problem) {
    ui_->notice("error", *problem, key.game_id);
  } else {
    ui_->notice("info", files_verified_error(report->files_checked), key.game_id);
  }
}

void Manager::run_transfer(const JobKey& key, JobKind kind, const Entry& snapshot) {
  const fs::path& dir = snapshot.dir;
  const CancelFlag cancel = snapshot.cancel;

  // The build in place, when its record can be read and its manifest parses.
  const auto record = install::read_installed(dir);
  std::optional<content::Manifest> old;
  if (record && *record) {
    if (auto manifest = content::parse_manifest((*record)->envelope.manifest)) old = std::move(*manifest);
  }

  content::Result<content::VerifiedManifest> build =
      std::unexpected(content::DepotError(content::DepotError::Cancelled{}));
  // A repair of a game whose installed record is damaged or gone, or whose
  // pending record is damaged, puts the channel's current build in again:
  // the build in place can no longer be told (or the install engine cannot
  // start over the record), and repairing only what it names would leave the
  // game needing repair for ever.
  bool reinstall = false;
  if (kind == JobKind::Repair) {
    auto keys = backend_->trusted_keys();
    if (!keys) {
      build = std::unexpected(keys.error());
    } else if (!old || install::pending_record_damaged(dir)) {
      reinstall = true;
    } else {
      build = content::verify_envelope((*record)->envelope, *keys);
      if (build && build->manifest.game_id != key.game_id) {
        build = std::unexpected(content::integrity_error("the installed manifest belongs to another game"));
      }
    }
  }
  if (kind != JobKind::Repair || reinstall) {
    if (auto usable = check_job_key(key); !usable) {
      build = std::unexpected(usable.error());
    } else {
      build = backend_->latest_manifest(key.game_id, key.channel, cancel.get());
    }
  }
  // A job asked to stop settles as stopped whatever its last step ended with:
  // a cancel made while the service kept a request waiting must not leave the
  // game paused with that request's network error.
  if (!build && cancel->load()) {
    settle_stopped(key);
    return;
  }
  if (!build) {
    fail_job(key, kind, build.error(), std::nullopt, 0);
    return;
  }
  const content::Manifest& manifest = build->manifest;
  const bool is_update = old && old->build_id != manifest.build_id;

  // A resumed job shows what an earlier run already staged from the start,
  // so that neither the row nor a pause in the first moments reads 0 B.
  const std::uint64_t staged = install::staged_bytes(dir, manifest);
  bool stopped = false;
  {
    platform::MutexLock lock(state_mutex_);
    // A pause or cancel that came while the build was being determined stops
    // the job here, before anything is downloaded.
    if (cancel->load()) {
      stopped = true;
    } else if (auto it = state_.entries.find(key); it != state_.entries.end()) {
      Entry& entry = it->second;
      entry.state = InstallState::Downloading{fraction(staged, manifest.install_size)};
      entry.bytes_done = staged;
      entry.bytes_total = manifest.install_size;
      entry.bytes_per_second = 0;
      entry.network_waits = 0;
      entry.error.reset();
    }
  }
  if (stopped) {
    settle_stopped(key);
    return;
  }
  ui_->installs_changed();

  if (reinstall) {
    if (auto cleared = clear_for_reinstall(key, dir); !cleared) {
      fail_job(key, kind, cleared.error(), std::nullopt, 0);
      return;
    }
  }

  if (kind != JobKind::Repair) {
    telemetry_->record_as(telemetry_->account(), "game.download_started", key.game_id, manifest.build_id,
                          nlohmann::json{{"bytes_total", manifest.download_size},
                                         {"channel", key.channel},
                                         {"is_update", is_update}});
  }

  const auto start = Clock::now();
  install::InstallOptions options;
  options.channel = key.channel;
  options.cancel = cancel;
  options.progress = progress_callback(key);
  options.workers = 8;
  options.deep_verify = kind == JobKind::Repair;
  auto result = [&] {
    auto source = backend_->chunk_source(manifest, network_wait_watcher(key));
    return install::install_build(dir, *build, *source, options);
  }();

  if (!result && (result.error().is<content::DepotError::Cancelled>() || cancel->load())) {
    settle_stopped(key);
    return;
  }
  if (!result) {
    std::uint64_t bytes = 0;
    {
      platform::MutexLock lock(state_mutex_);
      if (auto it = state_.entries.find(key); it != state_.entries.end()) bytes = it->second.bytes_done;
    }
    const bool playable = kind != JobKind::Repair && old && end_refused_job(key, dir, result.error());
    fail_job(key, kind, result.error(), FailedBuild{manifest.build_id, is_update}, bytes,
             playable ? std::optional(old->version) : std::nullopt);
    return;
  }

  // Off the job files before the game shows installed: a job asked for the
  // game from then on writes its own line, which this must not remove.
  save_job(key, JobKind::None);
  {
    platform::MutexLock lock(state_mutex_);
    settle_current(key);
    if (auto it = state_.entries.find(key); it != state_.entries.end()) {
      Entry& entry = it->second;
      entry.state = InstallState::Installed{manifest.version};
      entry.version = manifest.version;
      entry.build_id = manifest.build_id;
      entry.error.reset();
      entry.kind = JobKind::None;
      entry.bytes_per_second = 0;
      entry.pause_count = 0;
    }
  }
  const auto duration_ms = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
  if (kind != JobKind::Repair && result->kind == install::InstallKind::Fresh) {
    telemetry_->record("game.installed", key.game_id, manifest.build_id,
                       nlohmann::json{{"bytes_downloaded", result->bytes_downloaded},
                                      {"channel", key.channel},
                                      {"duration_ms", duration_ms},
                                      {"pause_count", snapshot.pause_count}});
  } else if (kind != JobKind::Repair && result->kind == install::InstallKind::Update) {
    telemetry_->record("game.updated", key.game_id, manifest.build_id,
                       nlohmann::json{{"bytes_downloaded", result->bytes_downloaded},
                                      {"channel", key.channel},
                                      {"duration_ms", duration_ms},
                                      {"from_build_id",
                                       text_or_null(old ? std::optional(old->build_id) : std::nullopt)}});
  }
}

bool Manager::end_refused_job(const JobKey& key, const fs::path& dir, const content::DepotError& error) {
  const auto* refused = error.get_if<content::DepotError::RefusedLocation>();
  if (refused == nullptr) return false;
  // A refusal that came once the install had started (its pending record
  // written) may have changed files: the job stays, to be resumed.
  auto pending = install::read_pending(dir);
  if (!pending || *pending) return false;
  // Nothing was written: the game plays its installed build, and the job is
  // over, so that a restart does not run it again only to lose the reason
  // (to a sign-in it cannot make, say). The reason stays with the installed
  // record, for the list at the next start; should the record not take it,
  // this run still says it.
  save_job(key, JobKind::None);
  (void)install::note_update_refused(dir, refused->reason);
  return true;
}

content::Status Manager::clear_for_reinstall(const JobKey& key, const fs::path& dir) {
  if (!install::installed_record_damaged(dir)) {
    // No installed record (or one beside a pending record that cannot be
    // read): an unfinished install of the game resumes, and a folder without
    // bookkeeping is left to the install engine's rules.
    auto pending = install::read_pending(dir);
    if (pending && *pending) return {};
    auto records = platform::entry_kind(install::state_dir_of(dir));
    if (!records || *records != platform::EntryKind::Folder) return {};
  }
  // The bookkeeping shows the folder is this game's: it goes, the files stay
  // (those that still match are kept by the install), and kept.json lets the
  // install take the folder back.
  auto forgotten = install::forget_installation(dir, key.game_id);
  if (!forgotten) return std::unexpected(forgotten.error());
  return {};
}

void Manager::settle_stopped(const JobKey& key) {
  StopRequest stop = StopRequest::Pause;
  {
    platform::MutexLock lock(state_mutex_);
    if (auto it = state_.entries.find(key); it != state_.entries.end()) stop = it->second.stop;
  }
  switch (stop) {
    case StopRequest::Cancel:
      abandon(key);
      break;
    case StopRequest::Pause:
      mark_paused(key);
      break;
    case StopRequest::None:
      break;  // paused and queued again before it stopped: the new job runs next
  }
}

std::function<void(const install::InstallProgress&)> Manager::progress_callback(const JobKey& key) {
  auto progress_state = std::make_shared<ProgressState>();
  return [this, key, progress_state](const install::InstallProgress& progress) {
    const bool transfer = progress.stage == install::InstallStage::Downloading;
    std::optional<std::uint64_t> speed;
    bool emit = false;
    {
      platform::MutexLock lock(progress_state->mutex);
      const auto now = Clock::now();
      const auto elapsed = std::max(Clock::duration::zero(), now - progress_state->last_sample);
      if (elapsed >= kSpeedWindow) {
        const std::uint64_t delta =
            progress.downloaded > progress_state->last_bytes ? progress.downloaded - progress_state->last_bytes : 0;
        speed = speed_of(delta, std::chrono::duration<double>(elapsed).count());
        progress_state->last_sample = now;
        progress_state->last_bytes = progress.downloaded;
      }
      if (now - progress_state->last_emit >= kEmitInterval || !transfer) {
        emit = true;
        progress_state->last_emit = now;
      }
    }
    {
      platform::MutexLock lock(state_mutex_);
      if (auto it = state_.entries.find(key); it != state_.entries.end()) {
        Entry& entry = it->second;
        entry.bytes_done = progress.done;
        entry.bytes_total = progress.total;
        if (speed) entry.bytes_per_second = *speed;
        // Under a pending stop the state belongs to pause (already paused) or
        // to the runner that settles the cancel.
        if (entry.stop == StopRequest::None) {
          if (progress.stage == install::InstallStage::Checking || transfer) {
            entry.state = InstallState::Downloading{fraction(progress.done, progress.total)};
          } else {
            entry.state = InstallState::Verifying{};
          }
        }
      }
    }
    if (emit) ui_->installs_changed();
  };
}

NetworkWaitWatcher Manager::network_wait_watcher(const JobKey& key) {
  return [this, key](bool waiting) {
    bool changed = false;
    {
      platform::MutexLock lock(state_mutex_);
      auto it = state_.entries.find(key);
      if (it == state_.entries.end()) return;
      std::uint32_t& waits = it->second.network_waits;
      const bool before = waits > 0;
      if (waiting) {
        ++waits;
      } else if (waits > 0) {
        --waits;
      }
      changed = before != (waits > 0);
    }
    if (changed) ui_->installs_changed();
  };
}

void Manager::fail_job(const JobKey& key, JobKind kind, const content::DepotError& error,
                       const std::optional<FailedBuild>& build, std::uint64_t bytes_downloaded,
                       const std::optional<std::string>& playable_version) {
  // A game folder that refuses a job refuses that job, not the folder's
  // place: the player reads what was not done, and why.
  const auto* refused = error.get_if<content::DepotError::RefusedLocation>();
  ui::UiError ui;
  if (refused == nullptr) {
    ui = download_error_to_ui(error);
  } else if (kind == JobKind::Repair) {
    ui = repair_refused_error(refused->reason);
  } else if (build && build->is_update) {
    ui = update_refused_error(refused->reason);
  } else {
    ui = install_refused_error(refused->reason);
  }
  {
    platform::MutexLock lock(state_mutex_);
    // The job ends here: one asked from now on waits behind it.
    settle_current(key);
    if (auto it = state_.entries.find(key); it != state_.entries.end()) {
      Entry& entry = it->second;
      entry.error = ui;
      entry.bytes_per_second = 0;
      if (playable_version) {
        entry.state = InstallState::Installed{*playable_version};
        entry.kind = JobKind::None;
        entry.bytes_done = 0;
        entry.bytes_total = 0;
      } else if (kind == JobKind::Repair) {
        entry.state = InstallState::NeedsRepair{};
      } else {
        entry.state = InstallState::Paused{entry.pause_progress()};
      }
    }
  }
  if (build && kind != JobKind::Repair) {
    telemetry_->record_as(telemetry_->account(), "game.download_failed", key.game_id, build->build_id,
                          nlohmann::json{{"bytes_downloaded", bytes_downloaded},
                                         {"channel", key.channel},
                                         {"error_code", std::string(error_code_name(error))},
                                         {"is_update", build->is_update}});
  }
  ui_->notice("error", ui, key.game_id);
}

void Manager::abandon(const JobKey& key) {
  save_paused(key, false);
  save_job(key, JobKind::None);
  fs::path dir;
  {
    platform::MutexLock lock(state_mutex_);
    auto it = state_.entries.find(key);
    if (it == state_.entries.end()) return;
    dir = it->second.dir;
  }

  // Whether a build stays in place decides between keeping the game and
  // forgetting it. When the discard itself failed, ask the folder: a build
  // that is still there (or a record that cannot be read) keeps the entry.
  enum class Outcome { Installed, Damaged, Gone };
  Outcome outcome = Outcome::Gone;
  std::optional<ui::UiError> failure;
  if (auto kept = install::abandon_install(dir)) {
    outcome = *kept ? Outcome::Installed : Outcome::Gone;
  } else {
    failure = ui::ui_error_with_text("other", kept.error().message());
    auto installed = install::read_installed(dir);
    outcome = !installed ? Outcome::Damaged : (*installed ? Outcome::Installed : Outcome::Gone);
  }

  platform::MutexLock lock(state_mutex_);
  // A cancelled job of the worker's ends with the entry's last change.
  settle_current(key);
  auto it = state_.entries.find(key);
  if (outcome == Outcome::Gone) {
    if (it != state_.entries.end()) state_.entries.erase(it);
    (void)remove_from_registry(key);
    return;
  }
  if (it == state_.entries.end()) return;
  Entry& entry = it->second;
  entry.state = outcome == Outcome::Installed ? InstallState(InstallState::Installed{entry.version.value_or("")})
                                              : InstallState(InstallState::NeedsRepair{});
  entry.kind = JobKind::None;
  entry.error = failure;
  entry.bytes_done = 0;
  entry.bytes_total = 0;
  entry.bytes_per_second = 0;
}

}  // namespace velmarix::downloads
