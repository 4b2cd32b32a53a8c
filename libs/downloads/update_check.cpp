// The update check: installed games against the current builds of their channels.

#include <unordered_set>

#include "install/install_records.hpp"
#include "content/manifest.hpp"
#include "downloads/manager.hpp"
#include "downloads/update_size.hpp"

namespace velmarix::downloads {

// Sums stored_size over latest chunks whose hash is absent from the installed set; a hash repeated
// in latest is counted each time. E.g. installed {a, b}, latest {b, c, d} with stored sizes 6, 7,
// 8 gives 7 + 8 = 15.
std::uint64_t update_download_bytes(const content::Manifest& installed, const content::Manifest& latest) {
  std::unordered_set<std::string_view> have;
  have.reserve(installed.chunks.size());
  for (const auto& chunk : installed.chunks) have.insert(chunk.hash);
  std::uint64_t bytes = 0;
  for (const auto& chunk : latest.chunks) {
    if (!have.contains(chunk.hash)) bytes += chunk.stored_size;
  }
  return bytes;
}

void Manager::refresh() {
  struct Work {
    JobKey key;
    std::filesystem::path dir;
  };
  // Keys and folders are collected under the lock so that the network calls below run without it.
  std::vector<Work> work;
  {
    platform::MutexLock lock(state_mutex_);
    for (const auto& [key, entry] : state_.entries) {
      if (entry.state.is<InstallState::Installed>() || entry.state.is<InstallState::UpdateAvailable>()) {
        work.push_back(Work{key, entry.dir});
      }
    }
  }

  bool changed = false;
  for (const auto& [key, dir] : work) {
    // Any failure below (bad key, backend error, unreadable record or manifest) leaves the entry
    // as it was and raises no event.
    if (!check_job_key(key)) continue;
    auto latest = backend_->latest_manifest(key.game_id, key.channel, nullptr);
    if (!latest) continue;
    auto record = install::read_installed(dir);
    if (!record || !*record) continue;
    auto installed = content::parse_manifest((*record)->envelope.manifest);
    if (!installed) continue;

    // The build ids alone decide. Any different current build, older ones included, offers an
    // update, and a channel rolled back to the installed build returns to Installed.
    InstallState next =
        latest->manifest.build_id == installed->build_id
            ? InstallState(InstallState::Installed{installed->version})
            : InstallState(InstallState::UpdateAvailable{latest->manifest.version,
                                                         update_download_bytes(*installed, latest->manifest)});
    platform::MutexLock lock(state_mutex_);
    auto it = state_.entries.find(key);
    // A game that started, got a job or went away meanwhile is left alone.
    if (it == state_.entries.end()) continue;
    Entry& entry = it->second;
    // The lock was released during the fetch, so the state is checked again before it is
    // overwritten.
    if (!entry.state.is<InstallState::Installed>() && !entry.state.is<InstallState::UpdateAvailable>()) continue;
    if (entry.uninstalling) continue;
    if (entry.state != next) {
      entry.state = std::move(next);
      changed = true;
    }
  }
  // At most one event per refresh, and only when some entry actually changed.
  if (changed) ui_->installs_changed();
}

}  // namespace velmarix::downloads
