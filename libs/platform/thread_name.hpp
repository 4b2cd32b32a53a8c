#pragma once
// Names the calling thread, as debuggers and the system's process lists show
// it. Safe from any thread; it names only the caller.

#include <string_view>

namespace velmarix::platform {

// Long names are cut to what the system keeps (15 bytes on Linux); a name
// the system refuses is dropped silently: a thread works the same unnamed.
void set_current_thread_name(std::string_view name);

}  // namespace velmarix::platform
