#pragma once
// Runtime: the asynchronous run time of the application: a few worker
// threads that run the command tasks (decoding, the short asynchronous steps)
// and a larger blocking pool for the bodies that wait on the service, the
// disk or a dialog, which also hands on each body's answer. A task hands its
// body to the blocking pool, so no worker is held by blocking work.
//
// Thread-safety: every member may be called from any thread. The destructor
// waits for the work already queued.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace velmarix::app {

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 2, std::size_t blocking = 16);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread.
  void spawn(std::function<void()> task);

  // Runs `body` on the blocking pool, then `then` with the body's value on
  // the same thread: what follows a body is an answer to hand on, which a
  // further hand-over to a worker would only delay. A body that throws
  // delivers no value: `failed` then runs with the run time's description of
  // the failed task.
  template <class T>
  void run_blocking(std::function<T()> body, std::function<void(T)> then, std::function<void(std::string)> failed) {
    std::uint64_t id = next_task_.fetch_add(1) + 1;
    asio::post(blocking_, [id, body = std::move(body), then = std::move(then), failed = std::move(failed)]() mutable {
      std::optional<T> value;
      std::string failure;
      try {
        value.emplace(body());
      } catch (const std::exception& e) {
        failure = "task " + std::to_string(id) + " panicked with message \"" + e.what() + "\"";
      } catch (...) {
        failure = "task " + std::to_string(id) + " panicked";
      }
      if (value) return then(std::move(*value));
      failed(std::move(failure));
    });
  }

  // Runs `body` on the blocking pool with nothing to wait for.
  void detach_blocking(std::function<void()> body);

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
  std::atomic<std::uint64_t> next_task_{0};
};

}  // namespace velmarix::app
