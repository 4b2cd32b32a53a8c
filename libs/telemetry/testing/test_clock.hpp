#pragma once
// A wall clock that tests set by hand. Copies share one time, so a test keeps
// its TestClock and moves the clock that a store or Telemetry was given; the
// time is an atomic, so a background thread may read it while the test sets it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "telemetry/telemetry.hpp"

namespace velmarix::telemetry::testing {

struct TestClock {
  static constexpr std::int64_t kStart = 1'760'000'000;  // 2025-10-09T08:53:20Z

  std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(kStart);
  Clock clock() const {
    return [s = seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(s->load())); };
  }
  void set(std::int64_t v) const { seconds->store(v); }
};

}  // namespace velmarix::telemetry::testing
