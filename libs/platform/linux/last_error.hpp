#pragma once
// The calling thread's errno as an error code, read right after the system
// call that failed (before anything else can change it). Any thread.

#include <cerrno>
#include <system_error>

namespace velmarix::platform {

inline std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace velmarix::platform
