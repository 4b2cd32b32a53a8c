#pragma once
// How many logical processors this process may run on. Safe from any thread.

namespace velmarix::platform {

// The processors the process is allowed to use (its affinity), else the ones
// online; 0 when the system reports none.
unsigned logical_processor_count();

}  // namespace velmarix::platform
