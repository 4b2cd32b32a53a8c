#pragma once
// The attributes of clang's thread-safety analysis (-Wthread-safety), under
// the names leveldb and Abseil use. They say which mutex guards a field and
// which locks a function needs, takes or must not hold, so that clang checks
// what the "guarded by" comments promise; other compilers ignore them. The
// top CMakeLists.txt turns the analysis on, as errors, for every clang build.
//
// Types that can be locked are platform::Mutex and platform::MutexLock
// (platform/mutex.hpp).

#if defined(__clang__)
#define VELMARIX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELMARIX_THREAD_ANNOTATION(x)
#endif

// A type that can be held (a mutex).
#define CAPABILITY(x) VELMARIX_THREAD_ANNOTATION(capability(x))
// A type whose objects hold a capability for their lifetime (a scoped lock).
#define SCOPED_CAPABILITY VELMARIX_THREAD_ANNOTATION(scoped_lockable)

// A field read or written only with the given mutex held.
#define GUARDED_BY(x) VELMARIX_THREAD_ANNOTATION(guarded_by(x))
// A pointer whose target is read or written only with the given mutex held.
#define PT_GUARDED_BY(x) VELMARIX_THREAD_ANNOTATION(pt_guarded_by(x))

// A function its caller calls with the mutexes held (REQUIRES) or not held
// (EXCLUDES: the function takes them itself).
#define REQUIRES(...) VELMARIX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VELMARIX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// A function that takes or releases the mutexes and returns with them so.
#define ACQUIRE(...) VELMARIX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELMARIX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VELMARIX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function that returns only when the mutex is held (it checks, or knows).
#define ASSERT_CAPABILITY(x) VELMARIX_THREAD_ANNOTATION(assert_capability(x))
// A function that returns the given mutex.
#define RETURN_CAPABILITY(x) VELMARIX_THREAD_ANNOTATION(lock_returned(x))

// A function the analysis cannot follow (a lock taken in one callback and
// released in another); say why wherever it is used.
#define NO_THREAD_SAFETY_ANALYSIS VELMARIX_THREAD_ANNOTATION(no_thread_safety_analysis)
