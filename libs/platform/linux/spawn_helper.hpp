#pragma once
// Starting a desktop helper (xdg-open, xdg-mime) found on PATH, for
// browser.cpp and url_scheme.cpp. Stateless; any thread.

#include <sys/types.h>

namespace velmarix::platform {

// posix_spawnp of `program` with `argv`, the client's environment and its
// standard input, output and error, and no other descriptor: every one from
// 3 up is closed in the child before the helper runs. Our own descriptors are
// close-on-exec already, but a library's may not be (a resolver's socket
// pair, a file a library opened with plain fopen), and the helper goes on to
// start a browser that would keep them open for as long as it runs.
// Returns 0 or the error number.
int spawn_helper(pid_t* pid, const char* program, char* const argv[]);

}  // namespace velmarix::platform
