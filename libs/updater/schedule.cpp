#include "updater/schedule.hpp"

namespace velmarix::updater {

UpdateSchedule::UpdateSchedule(ClientUpdater& updater, std::chrono::milliseconds first,
                               std::chrono::milliseconds interval)
    : thread_([this, &updater, first, interval](std::stop_token stop) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, stop, first, [] { return false; });
        while (!stop.stop_requested()) {
          lock.unlock();
          updater.check();
          lock.lock();
          // The interval counts from the end of the check.
          wake_.wait_for(lock, stop, interval, [] { return false; });
        }
      }) {}

UpdateSchedule::~UpdateSchedule() {
  thread_.request_stop();
  thread_.join();
}

}  // namespace velmarix::updater
