#pragma once
// Options of a listening TCP socket. Stateless; any thread.

namespace velmarix::platform {

// Lets a listener bind its address again at once after a restart (sockets
// of the last run may linger in TIME_WAIT), while a second live listener on
// the same address is still refused. `socket` is the system's descriptor.
void allow_address_reuse(int socket);

}  // namespace velmarix::platform
