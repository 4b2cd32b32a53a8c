#pragma once
// The process's own memory allocator. Safe from any thread.

namespace velmarix::platform {

// Hands the allocator's free pages back to the system, in every arena. Costs
// a walk over the heap: for a moment after a burst of work (a start-up), not
// for a loop.
void release_free_memory();

}  // namespace velmarix::platform
