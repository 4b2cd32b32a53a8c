#include "updater/schedule.hpp"

#include <condition_variable>

#include "platform/mutex.hpp"

namespace velmarix::updater {

void client_update_task(ClientUpdater& updater, std::stop_token stop, std::chrono::milliseconds first,
                        std::chrono::milliseconds interval) {
  // The mutex guards nothing: a wait needs one. condition_variable_any stays
  // for its wait that a stop request ends, which CondVar does not offer; it
  // takes the MutexLock as its lock.
  platform::Mutex mutex;
  std::condition_variable_any wake;
  platform::MutexLock lock(mutex);
  wake.wait_for(lock, stop, first, [] { return false; });
  while (!stop.stop_requested()) {
    lock.unlock();
    updater.check_client_update();
    lock.lock();
    // The interval counts from the end of the check.
    wake.wait_for(lock, stop, interval, [] { return false; });
  }
}

UpdateSchedule::UpdateSchedule(ClientUpdater& updater, std::chrono::milliseconds first,
                               std::chrono::milliseconds interval)
    : thread_([&updater, first, interval](std::stop_token stop) {
        client_update_task(updater, std::move(stop), first, interval);
      }) {}

UpdateSchedule::~UpdateSchedule() {
  thread_.request_stop();
  thread_.join();
}

}  // namespace velmarix::updater
