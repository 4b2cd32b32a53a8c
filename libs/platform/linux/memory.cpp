#include "platform/memory.hpp"

#include <malloc.h>

namespace velmarix::platform {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMARIX_ALLOCATOR_REPLACED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMARIX_ALLOCATOR_REPLACED 1
#endif
#endif

// glibc keeps freed pages in the middle of its heaps until asked; only the
// top of the main heap goes back by itself. Under a sanitizer its own
// allocator serves every block and glibc's heaps were never set up, so
// there is nothing to trim (and trimming them faults).
void release_free_memory() {
#ifndef VELMARIX_ALLOCATOR_REPLACED
  (void)::malloc_trim(0);
#endif
}

}  // namespace velmarix::platform
