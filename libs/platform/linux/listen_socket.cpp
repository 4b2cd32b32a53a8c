#include "platform/listen_socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>

namespace velmarix::platform {

void allow_address_reuse(int socket) {
  // SO_REUSEADDR only: SO_REUSEPORT would let two services share one port
  // and split the requests between them.
  int yes = 1;
  (void)::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void close_on_exec(int socket) {
  const int flags = ::fcntl(socket, F_GETFD);
  if (flags >= 0) (void)::fcntl(socket, F_SETFD, flags | FD_CLOEXEC);
}

int new_socket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

}  // namespace velmarix::platform
