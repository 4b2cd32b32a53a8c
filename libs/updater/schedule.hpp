#pragma once
// UpdateSchedule: the periodic self-update check, 3 s after start and then
// 1800 s after each check ends, on a thread of its own. A check that the
// command runs meanwhile does not move the schedule (the two never overlap:
// the second returns at once).
//
// Thread-safety: construct and destroy from one thread; the destructor stops
// the schedule and waits for a running check to end.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "updater/client_updater.hpp"

namespace velmarix::updater {

class UpdateSchedule {
 public:
  explicit UpdateSchedule(ClientUpdater& updater, std::chrono::milliseconds first = std::chrono::seconds(3),
                          std::chrono::milliseconds interval = std::chrono::seconds(1800));
  ~UpdateSchedule();
  UpdateSchedule(const UpdateSchedule&) = delete;
  UpdateSchedule& operator=(const UpdateSchedule&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace velmarix::updater
