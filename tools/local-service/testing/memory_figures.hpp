#pragma once
// Test helper: whether the memory a process takes means anything here.
// A sanitizer's allocator stands in for the system's: AddressSanitizer's
// pads every block and keeps what is freed in a quarantine, ThreadSanitizer's
// keeps its own caches beside the shadow of every block, so under either
// the service's resident memory grows with what it allocated and does not
// fall back: a test of what the service keeps or takes at its peak would
// measure the sanitizer, and one that waits for memory to be given back
// waits its whole bound. Header-only, like the other helpers here.

#include "platform/memory.hpp"

namespace velmarix::local_service::testing {

inline constexpr bool kMemoryFiguresHold = !platform::kSanitizerAllocator;

inline constexpr const char* kNoMemoryFigures =
    "a sanitizer's allocator keeps what is freed: the process's memory says nothing of the service's";

}  // namespace velmarix::local_service::testing
