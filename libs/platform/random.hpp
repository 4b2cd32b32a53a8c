#pragma once
// Cryptographically strong random bytes from the operating system, for PKCE
// values, sign-in states and ids. Safe to call from any thread.

#include <cstddef>
#include <span>
#include <system_error>

namespace velmarix::platform {

// Fills `out` completely, or reports why the system generator could not.
std::error_code try_random_bytes(std::span<std::byte> out);

// Fills `out` completely, for callers with no way to report a failure. The
// system generator does not fail once the process runs; a failure here means
// the system is unusable, so the process ends.
void random_bytes(std::span<std::byte> out);

}  // namespace velmarix::platform
