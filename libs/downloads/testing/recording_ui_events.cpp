/*
 * Logs the time of each installs_changed and each notice under mutex_ and signals cv_ so that
 * wait_until re-checks promptly. An optional observer is called after the log entry, outside the
 * lock. observing_ counts observer calls under way, so that on_change can wait until a replaced
 * observer has finished.
 */
#include "downloads/testing/recording_ui_events.hpp"

namespace velmarix::downloads::testing {

void RecordingUiEvents::installs_changed() {
  std::function<void()> observer;
  {
    platform::MutexLock lock(mutex_);
    changes_.push_back(Clock::now());
    // The observer is copied and counted under the lock, then called without it so it may query
    // the manager.
    observer = observer_;
    if (observer) ++observing_;
  }
  if (observer) {
    observer();
    platform::MutexLock lock(mutex_);
    --observing_;
  }
  // Also wakes on_change, which waits for observing_ to fall back to zero.
  cv_.notify_all();
}

void RecordingUiEvents::on_change(std::function<void()> observer) {
  platform::MutexLock lock(mutex_);
  observer_ = std::move(observer);
  // A call of the observer replaced may still be under way on an emitting
  // thread; it must not outlive what it captured.
  while (observing_ > 0) cv_.wait(mutex_);
}

void RecordingUiEvents::notice(std::string_view level, const ui::UiError& message, std::string_view game_id) {
  {
    platform::MutexLock lock(mutex_);
    notices_.push_back(RecordedNotice{std::string(level), message, std::string(game_id)});
  }
  cv_.notify_all();
}

std::vector<RecordingUiEvents::Clock::time_point> RecordingUiEvents::changes() const {
  platform::MutexLock lock(mutex_);
  return changes_;
}

std::size_t RecordingUiEvents::change_count() const {
  platform::MutexLock lock(mutex_);
  return changes_.size();
}

std::vector<RecordedNotice> RecordingUiEvents::notices() const {
  platform::MutexLock lock(mutex_);
  return notices_;
}

void RecordingUiEvents::clear() {
  platform::MutexLock lock(mutex_);
  changes_.clear();
  notices_.clear();
}

bool RecordingUiEvents::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    platform::MutexLock lock(mutex_);
    // A notify that lands between the check and this wait is missed, but the 10 ms cap bounds the
    // delay.
    cv_.wait_for(mutex_, std::chrono::milliseconds(10));
  }
}

}  // namespace velmarix::downloads::testing
