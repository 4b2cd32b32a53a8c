#include "platform/listen_socket.hpp"

#include <sys/socket.h>

namespace velmarix::platform {

void allow_address_reuse(int socket) {
  // SO_REUSEADDR only: SO_REUSEPORT would let two services share one port
  // and split the requests between them.
  int yes = 1;
  (void)::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace velmarix::platform
