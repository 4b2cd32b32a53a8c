#include "downloads/manager.hpp"

#include <algorithm>

#include "base/uuid.hpp"
#include "downloads/download_errors.hpp"
#include "install/install.hpp"
#include "install/install_records.hpp"
#include "content/manifest.hpp"
#include "install/registry.hpp"
#include "install/uninstall.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace velmarix::downloads {
namespace {

namespace fs = std::filesystem;

bool has_job(const std::vector<JobLine>& jobs, const JobKey& key, std::string_view kind) {
  return std::ranges::any_of(jobs, [&](const JobLine& line) { return line.key == key && line.kind == kind; });
}

// What the bookkeeping of one registered folder says at start.
struct FolderLook {
  std::optional<content::Manifest> installed;  // parsed, signature not checked
  bool pending = false;
  // The build the pending record says is being installed (parsed, signature
  // not checked): what the staged bytes of an interrupted job are counted
  // against.
  std::optional<content::Manifest> pending_build;
  // Something is there that cannot be read: a record that is damaged or
  // unreadable, or a folder that is missing (an unmounted drive) or is not
  // a folder. Its files may still be on the disk.
  bool unreadable = false;
  // pending.json is there but cannot be read: an install or update was under
  // way, and no job can start over the record to finish it.
  bool pending_unreadable = false;
  // Why a record cannot be read, the first found: what the list says.
  std::optional<content::DepotError> damage;
  // The installed record names files a verify or a start found damaged.
  bool files_damaged = false;
  // Why the folder refused the last update, as the installed record keeps it.
  std::string update_refused;
};

FolderLook look_at(const fs::path& dir) {
  FolderLook look;
  auto installed = install::read_installed(dir);
  if (!installed) {
    look.unreadable = true;
    look.damage = installed.error();
  } else if (*installed) {
    auto manifest = content::parse_manifest((*installed)->envelope.manifest);
    if (manifest) {
      look.installed = std::move(*manifest);
      look.files_damaged = !(*installed)->damaged.empty();
      look.update_refused = std::move((*installed)->update_refused);
    } else {
      look.unreadable = true;
      const auto record = install::state_dir_of(dir) / install::kInstalledFileName;
      look.damage = content::DepotError::Integrity{record.string() + " is damaged: " + manifest.error().message(),
                                                   content::DepotError::Integrity::Fault::RecordUnreadable, record};
    }
  }
  auto pending = install::read_pending(dir);
  if (!pending) {
    look.unreadable = true;
    look.pending_unreadable = true;
    if (!look.damage) look.damage = pending.error();
  } else if (*pending) {
    look.pending = true;
    if (auto manifest = content::parse_manifest((*pending)->envelope.manifest)) {
      look.pending_build = std::move(*manifest);
    }
  }
  auto kind = platform::entry_kind(dir);
  if (!kind || *kind != platform::EntryKind::Folder) look.unreadable = true;
  return look;
}

// A job left unfinished by an earlier run shows the progress it had: the
// bytes its staging files already hold of the pending build, so that a
// paused row does not read 0 B with megabytes on the disk.
void restore_progress(Entry& entry, const FolderLook& look, JobKind kind) {
  entry.kind = kind;
  if (!look.pending_build) {
    entry.state = InstallState::Paused{0.0};
    return;
  }
  entry.bytes_total = look.pending_build->install_size;
  entry.bytes_done = install::staged_bytes(entry.dir, *look.pending_build);
  entry.state = InstallState::Paused{entry.pause_progress()};
}

}  // namespace

content::Status check_job_key(const JobKey& key) {
  if (!base::is_hyphenated_uuid(key.game_id)) {
    return std::unexpected(content::DepotError(
        content::DepotError::Other{"installs.json names an unusable game id `" + key.game_id + "`"}));
  }
  if (key.channel != "stable" && key.channel != "beta" && key.channel != "demo") {
    return std::unexpected(content::DepotError(
        content::DepotError::Other{"installs.json names an unusable channel `" + key.channel + "`"}));
  }
  return {};
}

Manager::Manager(Private, const fs::path& state_dir, std::shared_ptr<Backend> backend,
                 std::shared_ptr<telemetry::Telemetry> telemetry, std::shared_ptr<telemetry::SessionStore> sessions,
                 std::shared_ptr<UiEvents> ui)
    : installs_path_(state_dir / "installs.json"),
      backend_(std::move(backend)),
      telemetry_(std::move(telemetry)),
      sessions_(std::move(sessions)),
      ui_(std::move(ui)),
      job_files_(state_dir / "jobs.json", state_dir / "paused.json") {}

std::shared_ptr<Manager> Manager::create(const fs::path& state_dir, std::shared_ptr<Backend> backend,
                                         std::shared_ptr<telemetry::Telemetry> telemetry,
                                         std::shared_ptr<telemetry::SessionStore> sessions,
                                         std::shared_ptr<UiEvents> ui) {
  auto manager = std::make_shared<Manager>(Private{}, state_dir, std::move(backend), std::move(telemetry),
                                           std::move(sessions), std::move(ui));
  // A client that ended while a game ran left that game's cgroup behind.
  platform::remove_abandoned_game_jobs();
  const auto jobs = read_jobs(manager->job_files_.jobs_path());
  auto registry = install::load_registry(manager->installs_path_);
  const auto installs = registry ? std::move(registry->installs) : std::vector<install::InstallEntry>{};

  // Nobody else can see the manager yet; the lock only keeps the contract.
  std::unordered_map<JobKey, Entry, JobKeyHash> entries;
  for (const auto& install : installs) {
    const JobKey key{install.game_id, install.channel};
    const FolderLook look = look_at(install.dir);

    Entry entry;
    entry.game = GameRef{install.game_id, install.slug, install.title};
    entry.channel = install.channel;
    entry.dir = install.dir;
    if (look.installed) {
      entry.version = look.installed->version;
      entry.build_id = look.installed->build_id;
    }
    if (has_job(jobs, key, kUninstallLine)) {
      // Whatever the records still say, the user asked for the game to go,
      // and some of its files may have gone already.
      entry.state = InstallState::UninstallUnfinished{};
    } else if (look.pending_unreadable) {
      // The files in place may be partly those of the unfinished job: the
      // repair puts the channel's build in again.
      entry.state = InstallState::NeedsRepair{};
      entry.error = download_error_to_ui(*look.damage);
    } else if (look.installed) {
      if (has_job(jobs, key, "repair")) {
        restore_progress(entry, look, JobKind::Repair);
      } else if (look.pending || has_job(jobs, key, "update")) {
        restore_progress(entry, look, JobKind::Update);
      } else if (look.files_damaged) {
        entry.state = InstallState::NeedsRepair{};
        entry.error = file_mismatch_error();
      } else {
        entry.state = InstallState::Installed{look.installed->version};
        if (!look.update_refused.empty()) {
          entry.error = update_refused_error(look.update_refused);
        }
      }
    } else if (look.pending || has_job(jobs, key, "install")) {
      restore_progress(entry, look, JobKind::Install);
    } else if (look.unreadable) {
      // Dropping it would forget files that are still on the disk.
      entry.state = InstallState::NeedsRepair{};
      if (look.damage) entry.error = download_error_to_ui(*look.damage);
    } else {
      // installs.json is the last word that this folder, which may still
      // hold the game's files, is the game's: it is left in the folder, so
      // that installing the game again takes the folder back instead of
      // refusing it as foreign.
      (void)install::keep_for_game(install.dir, key.game_id);
      platform::MutexLock lock(manager->installs_mutex_);
      if (auto again = install::load_registry(manager->installs_path_)) {
        install::remove_install_entries(again->installs, key.game_id, key.channel);
        (void)install::save_registry(manager->installs_path_, std::move(*again));
      }
      entries.erase(key);
      continue;
    }
    entries.insert_or_assign(key, std::move(entry));
  }

  const auto paused = read_paused(manager->job_files_.paused_path());
  platform::MutexLock lock(manager->state_mutex_);
  for (auto& [key, entry] : entries) {
    if (entry.kind == JobKind::None || !entry.state.is<InstallState::Paused>()) continue;
    if (std::ranges::find(paused, key) != paused.end()) continue;
    entry.state = InstallState::Queued{};
    manager->state_.queue.push_back(Job{key, entry.kind});
  }
  manager->state_.entries = std::move(entries);
  return manager;
}

void Manager::set_state(const JobKey& key, InstallState state) {
  platform::MutexLock lock(state_mutex_);
  if (auto it = state_.entries.find(key); it != state_.entries.end()) it->second.state = std::move(state);
}

void Manager::mark_paused(const JobKey& key) {
  platform::MutexLock lock(state_mutex_);
  // A paused job of the worker's ends here.
  settle_current(key);
  auto it = state_.entries.find(key);
  if (it == state_.entries.end()) return;
  it->second.state = InstallState::Paused{it->second.pause_progress()};
  it->second.bytes_per_second = 0;
}

void Manager::set_library_dir(std::optional<fs::path> dir) {
  platform::MutexLock lock(library_dir_mutex_);
  library_dir_ = std::move(dir);
}

std::optional<Entry> Manager::entry(const JobKey& key) const {
  platform::MutexLock lock(state_mutex_);
  auto it = state_.entries.find(key);
  if (it == state_.entries.end()) return std::nullopt;
  return it->second;
}

std::optional<JobKey> Manager::current_job() const {
  platform::MutexLock lock(state_mutex_);
  return state_.current;
}

std::vector<Job> Manager::queued_jobs() const {
  platform::MutexLock lock(state_mutex_);
  return {state_.queue.begin(), state_.queue.end()};
}

std::chrono::milliseconds Manager::heartbeat_interval() const {
  platform::MutexLock lock(heartbeat_mutex_);
  return heartbeat_interval_;
}

void Manager::set_heartbeat_interval(std::chrono::milliseconds interval) {
  platform::MutexLock lock(heartbeat_mutex_);
  heartbeat_interval_ = interval;
}

content::Status Manager::remove_from_registry(const JobKey& key) {
  platform::MutexLock lock(installs_mutex_);
  auto registry = install::load_registry(installs_path_);
  if (!registry) return std::unexpected(registry.error());
  install::remove_install_entries(registry->installs, key.game_id, key.channel);
  return install::save_registry(installs_path_, std::move(*registry));
}

}  // namespace velmarix::downloads
