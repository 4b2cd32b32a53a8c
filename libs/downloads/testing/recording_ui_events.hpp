#pragma once
// RecordingUiEvents: UiEvents for tests. It logs when each "installs-changed"
// came and every notice, and lets a test wait for a condition of its own.
//
// Thread-safety: all members may be called from any thread; `mutex_` guards
// the log. wait_until evaluates the test's condition without that mutex held,
// so the condition may ask the manager (or this log) anything.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "downloads/ui_events.hpp"
#include "platform/mutex.hpp"

namespace velmarix::downloads::testing {

struct RecordedNotice {
  std::string level;
  ui::UiError message;
  std::string game_id;

  bool operator==(const RecordedNotice&) const = default;
};

class RecordingUiEvents final : public UiEvents {
 public:
  using Clock = std::chrono::steady_clock;

  void installs_changed() override;
  void notice(std::string_view level, const ui::UiError& message, std::string_view game_id) override;

  // Called on the emitting thread after each "installs-changed" is logged,
  // with no lock held (it may ask the manager for its list). Returns once
  // no call of the observer it replaces is under way: the caller must not
  // hold a lock that observer takes.
  void on_change(std::function<void()> observer) EXCLUDES(mutex_);

  std::vector<Clock::time_point> changes() const EXCLUDES(mutex_);
  std::size_t change_count() const EXCLUDES(mutex_);
  std::vector<RecordedNotice> notices() const EXCLUDES(mutex_);
  void clear() EXCLUDES(mutex_);

  // Re-checks `condition` after every event and at least every 10 ms; false
  // when it did not hold within `timeout`.
  bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(120))
      EXCLUDES(mutex_);

 private:
  mutable platform::Mutex mutex_;
  platform::CondVar cv_;
  std::vector<Clock::time_point> changes_ GUARDED_BY(mutex_);
  std::vector<RecordedNotice> notices_ GUARDED_BY(mutex_);
  std::function<void()> observer_ GUARDED_BY(mutex_);
  int observing_ GUARDED_BY(mutex_) = 0;  // calls of an observer under way
};

// An observer for as long as it lives, for one that captures a test's
// locals: declared after them, it is gone (and none of its calls under way)
// before they are, however the test ends.
class ScopedObserver {
 public:
  ScopedObserver(RecordingUiEvents& ui, std::function<void()> observer) : ui_(ui) {
    ui_.on_change(std::move(observer));
  }
  ~ScopedObserver() { ui_.on_change({}); }
  ScopedObserver(const ScopedObserver&) = delete;
  ScopedObserver& operator=(const ScopedObserver&) = delete;

 private:
  RecordingUiEvents& ui_;
};

}  // namespace velmarix::downloads::testing
