// The install list and the stop before a client restart.

#include <algorithm>

#include "base/unicode.hpp"
#include "downloads/manager.hpp"

namespace velmarix::downloads {

std::vector<InstallView> Manager::installs() const {
  std::vector<InstallView> views;
  {
    platform::MutexLock lock(state_mutex_);
    views.reserve(state_.entries.size());
    for (const auto& [key, entry] : state_.entries) {
      views.push_back(InstallView{
          .game_id = entry.game.id,
          .slug = entry.game.slug,
          .title = entry.game.title,
          .channel = entry.channel,
          .dir = base::to_valid_utf8(entry.dir.native()),
          .state = entry.shown_state(),
          .version = entry.version,
          .build_id = entry.build_id,
          .bytes_done = entry.bytes_done,
          .bytes_total = entry.bytes_total,
          .bytes_per_second = entry.bytes_per_second,
          .error = entry.error,
      });
    }
  }
  // std::string compares bytes as unsigned char: the byte order the list promises.
  std::ranges::stable_sort(views, [](const InstallView& a, const InstallView& b) {
    if (a.title != b.title) return a.title < b.title;
    return a.channel < b.channel;
  });
  return views;
}

std::vector<std::string> Manager::restart_blockers() const {
  std::vector<std::string> titles;
  {
    platform::MutexLock lock(state_mutex_);
    for (const auto& [key, entry] : state_.entries) {
      if (entry.state.is<InstallState::Verifying>()) titles.push_back(entry.game.title);
    }
  }
  platform::MutexLock lock(writing_mutex_);
  titles.insert(titles.end(), writing_.begin(), writing_.end());
  return titles;
}

void Manager::stop_for_restart() {
  platform::MutexLock lock(state_mutex_);
  state_.shutdown = true;
  for (auto& [key, entry] : state_.entries) {
    // The current job is stopped also while it still asks for its build,
    // when its entry does not show "downloading" yet.
    const bool current = job_at_work(key);
    if (current || entry.state.is<InstallState::Downloading>() || entry.state.is<InstallState::Verifying>()) {
      entry.stop = StopRequest::Pause;
      entry.cancel->store(true);
    }
  }
  wake_.notify_all();
}

}  // namespace velmarix::downloads
