#pragma once
// Test helper: a process that has run out of open files. The limit of open
// files is lowered to a few hundred (taking every descriptor under the
// usual limit would take tens of thousands) and every descriptor left under
// it is taken, so that the next open fails with EMFILE; leave(n) frees n of
// them again, for a process that has a few left; give_back() (or the
// helper's end) closes them and restores the limit. Header-only, like the
// other helpers here.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

#include "platform/memory.hpp"

namespace velmarix::local_service::testing {

// Whether a running service may be run out of open files here. A sanitizer's
// runtime takes descriptors of its own at moments of its choosing (checking
// a type for the first time, starting a thread, writing a report): with none
// left it reports a fault of its own, on whichever of the service's threads
// meets one first, so the test would measure the sanitizer.
inline constexpr bool kServiceMayRunOutOfFiles = !platform::kSanitizerRuntime;

inline constexpr const char* kSanitizerNeedsFiles =
    "a sanitizer's runtime needs open files of its own while the service runs out of them";

class NoFilesLeft {
 public:
  explicit NoFilesLeft(rlim_t limit = 256) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &ours_), 0);
    rlimit lowered = ours_;
    lowered.rlim_cur = limit;
    lowered_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    EXPECT_TRUE(lowered_) << "the limit of open files cannot be lowered";
    if (!lowered_) return;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
  }
  ~NoFilesLeft() { give_back(); }
  NoFilesLeft(const NoFilesLeft&) = delete;
  NoFilesLeft& operator=(const NoFilesLeft&) = delete;

  // Frees `count` descriptors (as many as it took, at most): the next
  // `count` opens succeed, the one after fails.
  void leave(std::size_t count) {
    for (; count > 0 && !taken_.empty(); --count) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }

  void give_back() {
    for (int fd : taken_) ::close(fd);
    taken_.clear();
    if (lowered_) {
      EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &ours_), 0);
    }
    lowered_ = false;
  }

 private:
  rlimit ours_{};
  bool lowered_ = false;
  std::vector<int> taken_;
};

}  // namespace velmarix::local_service::testing
