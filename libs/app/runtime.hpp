#pragma once
// Runtime: the asynchronous run time of the application: a few worker
// threads that run the command tasks (decoding, the short asynchronous steps)
// and a larger blocking pool for the bodies that wait on the service, the
// disk or a dialog, which also hands on each body's answer. A task hands its
// body to the blocking pool, so no worker is held by blocking work.
//
// Thread-safety: every member may be called from any thread. `mutex_` guards
// whether each pool still takes work; a hand-over is posted under it, so that
// no work reaches a pool after its end is decided and stays there unrun. The
// destructor ends the run time as end() does.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "platform/mutex.hpp"

namespace velmarix::app {

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 2, std::size_t blocking = 16);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // What a hand-over refused by a run time that has ended is told.
  static constexpr std::string_view kEnded = "the run time has ended";

  // Waits for the work already handed over, the workers' first (a task hands
  // its body to the blocking pool, which must still take it), then the
  // blocking pool's; work handed over to a pool whose end has begun is
  // refused instead of being left unrun. The run time stays whole meanwhile,
  // so the work that ends can still reach it. Once ended, it stays ended.
  void end();

  // Runs `task` on a worker thread; false, with `task` not run, once the
  // workers' end has begun.
  bool spawn(std::function<void()> task);

  // Runs `body` on the blocking pool, then `then` with the body's value on
  // the same thread: what follows a body is an answer to hand on, which a
  // further hand-over to a worker would only delay. A body that throws
  // delivers no value: `failed` then runs with the run time's description of
  // the failed task. Once the blocking pool's end has begun, `failed` runs at
  // once on the calling thread with kEnded, and `body` never does.
  template <class T>
  void run_blocking(std::function<T()> body, std::function<void(T)> then, std::function<void(std::string)> failed) {
    std::uint64_t id = next_task_.fetch_add(1) + 1;
    // Shared, so that a refused hand-over still has it to answer with.
    auto failed_shared = std::make_shared<std::function<void(std::string)>>(std::move(failed));
    const bool posted =
        post_blocking([id, body = std::move(body), then = std::move(then), failed = failed_shared]() mutable {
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
          (*failed)(std::move(failure));
        });
    if (!posted) (*failed_shared)(std::string(kEnded));
  }

  // Runs `body` on the blocking pool with nothing to wait for; false, with
  // `body` not run, once the blocking pool's end has begun.
  bool detach_blocking(std::function<void()> body);

 private:
  bool post_blocking(std::function<void()> job);

  asio::thread_pool workers_;
  asio::thread_pool blocking_;
  std::atomic<std::uint64_t> next_task_{0};
  platform::Mutex mutex_;
  bool workers_open_ GUARDED_BY(mutex_) = true;
  bool blocking_open_ GUARDED_BY(mutex_) = true;
};

}  // namespace velmarix::app
