// The per-game operations the interface's commands perform.

#include <algorithm>

#include "content/location.hpp"
#include "downloads/download_errors.hpp"
#include "install/registry.hpp"
#include "install/uninstall.hpp"
#include "downloads/manager.hpp"
#include "platform/fs.hpp"

namespace velmarix::downloads {
namespace {

namespace fs = std::filesystem;

ui::UiError close_game_first() { return ui::ui_error("close_game_first", "Close the game first."); }
ui::UiError other(const content::DepotError& error) { return ui::ui_error_with_text("other", error.message()); }

// Why an entry may not be changed now, judged from its own fields.
std::optional<ui::UiError> entry_busy(const Entry& entry) {
  if (entry.uninstalling) return busy_error();
  if (entry.state.is<InstallState::Queued>() || entry.state.is<InstallState::Downloading>() ||
      entry.state.is<InstallState::Verifying>()) {
    return busy_error();
  }
  if (entry.state.is<InstallState::Running>()) return close_game_first();
  return std::nullopt;
}

}  // namespace

std::expected<void, ui::UiError> Manager::check_idle(std::string_view game_id, std::string_view channel) const {
  const JobKey key = job_key(game_id, channel);
  platform::MutexLock lock(state_mutex_);
  // A job that has settled the game only records and reports it now: a job
  // asked meanwhile is queued behind it.
  if (job_at_work(key)) return std::unexpected(busy_error());
  auto it = state_.entries.find(key);
  if (it == state_.entries.end()) return std::unexpected(not_installed_error());
  if (auto why = entry_busy(it->second)) return std::unexpected(*why);
  return {};
}

std::expected<void, ui::UiError> Manager::install(GameRef game, std::string_view channel) {
  JobKey key = job_key(game.id, channel);
  bool exists = false;
  bool paused = false;
  {
    platform::MutexLock lock(state_mutex_);
    if (auto it = state_.entries.find(key); it != state_.entries.end()) {
      exists = true;
      paused = it->second.state.is<InstallState::Paused>();
    }
  }
  if (paused) return resume(key.game_id, key.channel);
  if (exists) return {};

  fs::path dir;
  {
    platform::MutexLock lock(library_dir_mutex_);
    auto fallback = install::default_game_folder(game.slug, channel);
    if (!fallback) return std::unexpected(other(fallback.error()));
    dir = library_dir_ ? *library_dir_ / fallback->filename() : *fallback;
  }
  if (auto ok = content::check_install_location(dir); !ok) {
    auto error = other(ok.error());
    ui_->notice("error", error, key.game_id);
    return std::unexpected(error);
  }
  {
    platform::MutexLock lock(installs_mutex_);
    auto ok =
        install::upsert_install_entry(installs_path_,
                                      install::InstallEntry{game.id, game.slug, std::string(channel), game.title, dir});
    if (!ok) {
      auto error = other(ok.error());
      ui_->notice("error", error, key.game_id);
      return std::unexpected(error);
    }
  }
  {
    platform::MutexLock lock(state_mutex_);
    Entry entry;
    entry.game = std::move(game);
    entry.channel = std::string(channel);
    entry.dir = dir;
    entry.state = InstallState::Queued{};
    entry.kind = JobKind::Install;
    state_.entries.insert_or_assign(key, std::move(entry));
  }
  (void)enqueue(std::move(key), JobKind::Install);
  return {};
}

std::expected<void, ui::UiError> Manager::pause(std::string_view game_id, std::string_view channel) {
  const JobKey key = job_key(game_id, channel);
  {
    platform::MutexLock lock(state_mutex_);
    auto it = state_.entries.find(key);
    if (it == state_.entries.end()) return std::unexpected(not_installed_error());
    Entry& entry = it->second;
    const auto queued = std::ranges::find_if(state_.queue, [&](const Job& job) { return job.key == key; });
    const bool current = job_at_work(key);
    if (entry.state.is<InstallState::Queued>()) {
      entry.state = InstallState::Paused{entry.pause_progress()};
      ++entry.pause_count;
      if (queued != state_.queue.end()) state_.queue.erase(queued);
      // The worker may have taken the job already and still be asking for its
      // build: without a stop request it would run on to the end.
      if (current) {
        entry.stop = StopRequest::Pause;
        entry.cancel->store(true);
      }
    } else if (entry.state.is<InstallState::Downloading>()) {
      entry.stop = StopRequest::Pause;
      entry.cancel->store(true);
      entry.state = InstallState::Paused{entry.pause_progress()};
      entry.bytes_per_second = 0;
      ++entry.pause_count;
    }
  }
  save_paused(key, true);
  ui_->installs_changed();
  return {};
}

std::expected<void, ui::UiError> Manager::resume(std::string_view game_id, std::string_view channel) {
  JobKey key = job_key(game_id, channel);
  JobKind kind = JobKind::Install;
  {
    platform::MutexLock lock(state_mutex_);
    auto it = state_.entries.find(key);
    if (it == state_.entries.end()) return std::unexpected(not_installed_error());
    if (it->second.uninstalling) return std::unexpected(busy_error());
    if (!it->second.state.is<InstallState::Paused>()) return {};
    if (it->second.kind != JobKind::None) kind = it->second.kind;
  }
  return enqueue(std::move(key), kind);
}

void Manager::cancel(std::string_view game_id, std::string_view channel) {
  const JobKey key = job_key(game_id, channel);
  bool settle = false;
  {
    platform::MutexLock lock(state_mutex_);
    auto it = state_.entries.find(key);
    if (it == state_.entries.end()) return;
    Entry& entry = it->second;
    // The uninstall owns the folder until it ends.
    if (entry.uninstalling) return;
    const auto queued = std::ranges::find_if(state_.queue, [&](const Job& job) { return job.key == key; });
    if (job_at_work(key)) {
      entry.stop = StopRequest::Cancel;
      entry.cancel->store(true);
      if (queued != state_.queue.end()) state_.queue.erase(queued);
    } else if (entry.state.is<InstallState::Queued>() || entry.state.is<InstallState::Paused>()) {
      if (queued != state_.queue.end()) state_.queue.erase(queued);
      settle = true;
    } else {
      return;
    }
  }
  if (settle) abandon(key);
  ui_->installs_changed();
}

std::expected<fs::path, ui::UiError> Manager::folder(std::string_view game_id, std::string_view channel) const {
  platform::MutexLock lock(state_mutex_);
  auto it = state_.entries.find(job_key(game_id, channel));
  if (it == state_.entries.end()) return std::unexpected(not_installed_error());
  return it->second.dir;
}

std::expected<Entry, ui::UiError> Manager::begin_uninstall(const JobKey& key) {
  platform::MutexLock lock(state_mutex_);
  auto it = state_.entries.find(key);
  if (it == state_.entries.end()) return std::unexpected(not_installed_error());
  // Checked again in the same stretch that marks the entry, so no job can
  // slip in between the check and the removal. A settled job counts too: it
  // still records and reports the game, which must not come after the game
  // has gone.
  if (state_.current && *state_.current == key) return std::unexpected(busy_error());
  if (auto why = entry_busy(it->second)) return std::unexpected(*why);
  it->second.uninstalling = true;
  return it->second;
}

void Manager::end_unfinished_uninstall(const JobKey& key) {
  platform::MutexLock lock(state_mutex_);
  if (auto it = state_.entries.find(key); it != state_.entries.end()) {
    it->second.uninstalling = false;
    it->second.state = InstallState::UninstallUnfinished{};
  }
}

std::expected<bool, ui::UiError> Manager::uninstall(std::string_view game_id, std::string_view channel) {
  const JobKey key = job_key(game_id, channel);
  if (auto idle = check_idle(game_id, channel); !idle) {
    ui_->notice("error", idle.error(), key.game_id);
    return std::unexpected(idle.error());
  }
  auto entry = begin_uninstall(key);
  if (!entry) {
    if (entry.error().code != "not_installed") ui_->notice("error", entry.error(), key.game_id);
    return std::unexpected(entry.error());
  }
  // Known at the next start should this process end before the uninstall
  // does: the records stay for the uninstall to be done again, and would
  // otherwise list the game as installed with its files partly gone.
  job_files_.mark_uninstall(key);
  const std::string title = entry->game.title;
  {
    platform::MutexLock lock(writing_mutex_);
    writing_.push_back(title);
  }
  auto removed = install::remove_installation(entry->dir);
  // With its installed record damaged the game's files can no longer be
  // told apart: only the bookkeeping, ours beyond doubt, goes, so that the
  // game still leaves the list.
  if (!removed && install::installed_record_damaged(entry->dir)) {
    removed = install::forget_installation(entry->dir, key.game_id);
  }
  {
    platform::MutexLock lock(writing_mutex_);
    if (auto it = std::ranges::find(writing_, title); it != writing_.end()) writing_.erase(it);
  }
  bool folder_left = false;
  if (removed) {
    folder_left = removed->folder_left;
  } else if (removed.error().is<content::DepotError::NotInstalled>()) {
    // No records, though the game was installed here (an uninstall cut short
    // by an earlier client, say): the folder is left to the game as at a
    // start that finds it so, or the player's files in it would keep every
    // later install out.
    (void)install::keep_for_game(entry->dir, key.game_id);
    auto left = platform::entry_kind(entry->dir);
    folder_left = left && *left == platform::EntryKind::Folder;
  } else {
    end_unfinished_uninstall(key);
    auto error = other(removed.error());
    ui_->notice("error", error, key.game_id);
    return std::unexpected(error);
  }
  if (auto ok = remove_from_registry(key); !ok) {
    end_unfinished_uninstall(key);
    auto error = other(ok.error());
    ui_->notice("error", error, key.game_id);
    return std::unexpected(error);
  }
  {
    platform::MutexLock lock(state_mutex_);
    state_.entries.erase(key);
  }
  save_job(key, JobKind::None);
  telemetry_->record_as(telemetry_->account(), "game.uninstalled", key.game_id, std::nullopt,
                        nlohmann::json{{"channel", key.channel}});
  ui_->installs_changed();
  return folder_left;
}

}  // namespace velmarix::downloads
