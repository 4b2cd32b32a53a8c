#include "platform/memory.hpp"

#include <malloc.h>

namespace velmarix::platform {

// glibc keeps freed pages in the middle of its heaps until asked; only the
// top of the main heap goes back by itself. Under a sanitizer's allocator
// glibc's heaps were never set up, and trimming them faults.
void release_free_memory() {
  if constexpr (!kSanitizerAllocator) (void)::malloc_trim(0);
}

}  // namespace velmarix::platform
