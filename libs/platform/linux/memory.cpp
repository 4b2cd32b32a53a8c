#include "platform/memory.hpp"

#include <malloc.h>

namespace velmarix::platform {

// glibc keeps freed pages in the middle of its heaps until asked; only the
// top of the main heap goes back by itself.
void release_free_memory() { (void)::malloc_trim(0); }

}  // namespace velmarix::platform
