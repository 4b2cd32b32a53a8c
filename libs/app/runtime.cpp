#include "app/runtime.hpp"

namespace velmarix::app {

Runtime::Runtime(std::size_t workers, std::size_t blocking) : workers_(workers), blocking_(blocking) {}

Runtime::~Runtime() {
  // A command task hands its body to the blocking pool: the workers end
  // first, so that no body is handed to a pool that has already stopped
  // (it would never run, and its caller would never be answered).
  workers_.join();
  blocking_.join();
}

void Runtime::spawn(std::function<void()> task) { asio::post(workers_, std::move(task)); }

void Runtime::detach_blocking(std::function<void()> body) {
  asio::post(blocking_, [body = std::move(body)] {
    try {
      body();
    } catch (...) {
      // Nobody waits for a detached body; its failure ends only itself.
    }
  });
}

}  // namespace velmarix::app
