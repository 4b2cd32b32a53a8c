#pragma once
// The periodic self-update check: `client_update_task` checks 3 s after start
// and then 1800 s after each check ends; UpdateSchedule runs it on a thread of
// its own. A check that the command runs meanwhile does not move the schedule
// (the two never overlap: the second returns at once).
//
// Thread-safety: construct and destroy from one thread; the destructor stops
// the schedule and waits for a running check to end.

#include <chrono>
#include <stop_token>
#include <thread>

#include "updater/client_updater.hpp"

namespace velmarix::updater {

// Runs until `stop` is requested; a check under way ends first.
void client_update_task(ClientUpdater& updater, std::stop_token stop, std::chrono::milliseconds first,
                        std::chrono::milliseconds interval);

class UpdateSchedule {
 public:
  explicit UpdateSchedule(ClientUpdater& updater, std::chrono::milliseconds first = std::chrono::seconds(3),
                          std::chrono::milliseconds interval = std::chrono::seconds(1800));
  ~UpdateSchedule();
  UpdateSchedule(const UpdateSchedule&) = delete;
  UpdateSchedule& operator=(const UpdateSchedule&) = delete;

 private:
  std::jthread thread_;
};

}  // namespace velmarix::updater
