#include "app/runtime.hpp"

namespace velmarix::app {

Runtime::Runtime(std::size_t workers, std::size_t blocking) : workers_(workers), blocking_(blocking) {}

Runtime::~Runtime() { end(); }

void Runtime::end() {
  // A command task hands its body to the blocking pool: the workers end
  // first, so that no body is handed to a pool that has already stopped
  // (it would never run, and its caller would never be answered).
  {
    platform::MutexLock lock(mutex_);
    workers_open_ = false;
  }
  workers_.join();
  {
    platform::MutexLock lock(mutex_);
    blocking_open_ = false;
  }
  blocking_.join();
}

bool Runtime::spawn(std::function<void()> task) {
  platform::MutexLock lock(mutex_);
  if (!workers_open_) return false;
  asio::post(workers_, std::move(task));
  return true;
}

bool Runtime::post_blocking(std::function<void()> job) {
  platform::MutexLock lock(mutex_);
  if (!blocking_open_) return false;
  asio::post(blocking_, std::move(job));
  return true;
}

bool Runtime::detach_blocking(std::function<void()> body) {
  return post_blocking([body = std::move(body)] {
    try {
      body();
    } catch (...) {
      // Nobody waits for a detached body; its failure ends only itself.
    }
  });
}

}  // namespace velmarix::app
