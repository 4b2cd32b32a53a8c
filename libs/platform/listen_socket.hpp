#pragma once
// Options of a listening TCP socket and its connections. Stateless; any thread.

namespace velmarix::platform {

// Lets a listener bind its address again at once after a restart (sockets
// of the last run may linger in TIME_WAIT), while a second live listener on
// the same address is still refused. `socket` is the system's descriptor.
void allow_address_reuse(int socket);

// Keeps the descriptor out of every program the process starts (the browser
// it opens, say). For sockets made by a library that does not ask for it.
void close_on_exec(int socket);

}  // namespace velmarix::platform
