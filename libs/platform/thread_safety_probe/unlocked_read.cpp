// Compiled only by the test "thread_safety_refuses_unlocked_read", which
// passes when clang refuses this file: it reads a guarded field without the
// lock. Should the analysis ever be off (a flag dropped, a macro emptied),
// the file compiles and the test fails.

#include "platform/mutex.hpp"

namespace velmarix::platform {

class Counter {
 public:
  void add() {
    MutexLock lock(mutex_);
    ++count_;
  }
  int unlocked_read() const { return count_; }

 private:
  mutable Mutex mutex_;
  int count_ GUARDED_BY(mutex_) = 0;
};

int probe() {
  Counter counter;
  counter.add();
  return counter.unlocked_read();
}

}  // namespace velmarix::platform
