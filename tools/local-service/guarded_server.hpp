#pragma once
// GuardedServer: the HTTP server of the service, which no client can hold
// for long by sending slowly. A connection holds one worker while the server
// reads from it, so clients that send a request a byte now and then could
// otherwise hold every worker and keep all others waiting.
//
// It serves each accepted connection itself (the kept-alive loop that the
// base server runs otherwise) over a socket stream whose reads stop at the
// request's deadline; the base server parses, routes and answers each
// request. The limits (RequestLimits) run from the first byte of a request:
// its head must be read within `head`, head and body within `whole`. A
// request that missed its deadline, or whose head could not be read (the
// base server answers 400 to a malformed line), ends its connection, and so
// does the answer to one that took longer than `slow` to arrive: a slow
// client goes back to the queue of connections instead of keeping its
// worker for its next request. The wait for a kept-alive connection's next
// request is the keep-alive timeout. Answers leave without Nagle's delay
// (TCP_NODELAY): an answer is written in two parts, and the second would
// otherwise wait for the client's delayed acknowledgement of the first.
//
// WorkerPool, its task queue, starts a thread for a connection that arrives
// while every thread serves one, up to a ceiling, so that connections being
// read slowly do not keep a new one waiting for a worker.
//
// Thread-safety: as httplib::Server; each connection's stream belongs to the
// worker that serves it. WorkerPool's queue and threads are guarded by its
// mutex.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "platform/mutex.hpp"

namespace velmarix::local_service {

struct RequestLimits {
  std::chrono::milliseconds head;
  std::chrono::milliseconds whole;
  std::chrono::milliseconds slow;
};

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(RequestLimits limits) : limits_(limits) {}

 private:
  bool process_and_close_socket(socket_t sock) override;

  const RequestLimits limits_;
};

class WorkerPool final : public httplib::TaskQueue {
 public:
  // `floor` threads start at once; more start, up to `ceiling`, as needed.
  // Threads stay until shutdown.
  WorkerPool(std::size_t floor, std::size_t ceiling);
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void enqueue(std::function<void()> fn) override;
  // Runs the queued tasks, then joins every thread; nothing is enqueued after.
  void shutdown() override;

 private:
  void start_thread() REQUIRES(mutex_);
  void work();

  const std::size_t ceiling_;
  platform::Mutex mutex_;
  platform::CondVar wake_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
  std::vector<std::thread> threads_ GUARDED_BY(mutex_);
  // Threads waiting for a task.
  std::size_t idle_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace velmarix::local_service
