#pragma once
// Mutex, MutexLock, CondVar and Guarded: std::mutex, a scoped lock, a
// condition variable and a value with its own mutex, in forms that clang's
// thread-safety analysis follows (platform/thread_annotations.hpp). A field
// marked GUARDED_BY(mutex_) and touched without the lock fails a clang build.
// Each is as thread-safe as the standard type it wraps: a Mutex and a CondVar
// may be used from any thread; one MutexLock belongs to the thread that made it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/thread_annotations.hpp"

namespace velmarix::platform {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // Tells the analysis the caller holds the lock where it cannot see it
  // (inside a callback that runs under the lock). Checks nothing.
  void assert_held() const ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction; unlock() and lock() let a
// scope release it for a stretch (a slow call) and take it again.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  // Takes over a lock the caller holds (after a successful try_lock).
  MutexLock(Mutex& mutex, std::adopt_lock_t) REQUIRES(mutex) : mutex_(mutex) {}
  ~MutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() RELEASE() {
    mutex_.unlock();
    held_ = false;
  }
  void lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// std::condition_variable over a Mutex the caller holds. A waiting predicate
// runs with the mutex held; as a lambda it is its own function to the
// analysis, so it is declared with REQUIRES(the mutex):
//   wake_.wait(mutex_, [this]() REQUIRES(mutex_) { return done_; });
class CondVar {
 public:
  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  void wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock lock(mutex.mutex_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  template <class Rep, class Period>
  std::cv_status wait_for(Mutex& mutex, const std::chrono::duration<Rep, Period>& limit) REQUIRES(mutex) {
    std::unique_lock lock(mutex.mutex_, std::adopt_lock);
    const std::cv_status status = cv_.wait_for(lock, limit);
    lock.release();
    return status;
  }

  // The predicate forms: the analysis checks the predicate's own body (its
  // REQUIRES) and the caller's lock, not the call between them.
  template <class Predicate>
  void wait(Mutex& mutex, Predicate done) REQUIRES(mutex) NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock lock(mutex.mutex_, std::adopt_lock);
    cv_.wait(lock, std::move(done));
    lock.release();
  }
  // Whether the predicate held before the limit ran out.
  template <class Rep, class Period, class Predicate>
  bool wait_for(Mutex& mutex, const std::chrono::duration<Rep, Period>& limit, Predicate done)
      REQUIRES(mutex) NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock lock(mutex.mutex_, std::adopt_lock);
    const bool met = cv_.wait_for(lock, limit, std::move(done));
    lock.release();
    return met;
  }

 private:
  std::condition_variable cv_;
};

// A value reachable only under its own mutex: with() runs a function on it
// with the lock held, get() and set() copy it in or out. The function must
// not keep a reference past its return, nor take this Guarded's lock again.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  template <class Fn>
  auto with(Fn&& fn) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return std::forward<Fn>(fn)(value_);
  }
  template <class Fn>
  auto with(Fn&& fn) const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return std::forward<Fn>(fn)(std::as_const(value_));
  }
  // with() for a thread that must not wait: when another thread holds the
  // lock, `fn` does not run and the answer is false.
  template <class Fn>
  bool try_with(Fn&& fn) EXCLUDES(mutex_) {
    if (!mutex_.try_lock()) return false;
    MutexLock lock(mutex_, std::adopt_lock);
    std::forward<Fn>(fn)(value_);
    return true;
  }
  T get() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return value_;
  }
  void set(T value) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable Mutex mutex_;
  T value_ GUARDED_BY(mutex_);
};

}  // namespace velmarix::platform
