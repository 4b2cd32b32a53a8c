#pragma once
// GuardedServer: the HTTP server of the service, whose connections must send
// each request's head (request line and headers) within a time limit. A
// connection holds one worker of the pool while the server reads from it, so
// clients that send a header line now and then could otherwise hold every
// worker and keep all others waiting.
//
// It serves each accepted connection itself (the kept-alive loop that the
// base server runs otherwise) over a socket stream whose reads stop at the
// head's deadline; the base server parses, routes and answers each request.
// The limit runs from the first byte of a request until its head is read;
// the wait for a kept-alive connection's next request is the keep-alive
// timeout, as before. Answers leave without Nagle's delay (TCP_NODELAY): an
// answer is written in two parts, and the second would otherwise wait for
// the client's delayed acknowledgement of the first.
//
// Thread-safety: as httplib::Server; each connection's stream belongs to the
// worker that serves it.

#include <httplib.h>

#include <chrono>

namespace velmarix::local_service {

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(std::chrono::milliseconds head_limit) : head_limit_(head_limit) {}

 private:
  bool process_and_close_socket(socket_t sock) override;

  const std::chrono::milliseconds head_limit_;
};

}  // namespace velmarix::local_service
