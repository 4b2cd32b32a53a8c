#pragma once
// The process's own memory allocator. Safe from any thread.

namespace velmarix::platform {

// Whether a sanitizer's runtime is built in (gcc announces one with a macro,
// clang as a feature). AddressSanitizer and ThreadSanitizer replace the
// allocator: glibc's heaps are never set up, what is freed is kept back, and
// the process's memory says nothing of the program's. Any of them takes
// descriptors of its own at moments of its choosing (starting a thread,
// checking a type the first time, writing a report).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizerAllocator = true;
#else
inline constexpr bool kSanitizerAllocator = false;
#endif
#else
inline constexpr bool kSanitizerAllocator = false;
#endif

#if defined(__has_feature)
#if __has_feature(undefined_behavior_sanitizer)
inline constexpr bool kSanitizerRuntime = true;
#else
inline constexpr bool kSanitizerRuntime = kSanitizerAllocator;
#endif
#else
inline constexpr bool kSanitizerRuntime = kSanitizerAllocator;
#endif

// Hands the allocator's free pages back to the system, in every arena. Costs
// a walk over the heap: for a moment after a burst of work (a start-up), not
// for a loop. Does nothing under a sanitizer's allocator.
void release_free_memory();

}  // namespace velmarix::platform
