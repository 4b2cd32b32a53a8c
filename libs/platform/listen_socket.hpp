#pragma once
// Sockets: options of a listening TCP socket and its connections, and a new
// socket for a library that lets its caller make them. Stateless; any thread.

namespace velmarix::platform {

// Lets a listener bind its address again at once after a restart (sockets
// of the last run may linger in TIME_WAIT), while a second live listener on
// the same address is still refused. `socket` is the system's descriptor.
void allow_address_reuse(int socket);

// Keeps the descriptor out of every program the process starts (the browser
// it opens, say). For sockets made by a library that does not ask for it.
void close_on_exec(int socket);

// socket(2) with close-on-exec set from the start, so that no program started
// by another thread meanwhile inherits it. The descriptor, or -1 with errno.
int new_socket(int family, int type, int protocol);

}  // namespace velmarix::platform
