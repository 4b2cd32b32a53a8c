#pragma once
// ConnectionHandle: what a route may keep of the connection its request came
// on (HttpServer::current_connection()) past its own return, to tell later
// whether the answer it gave is being taken in and to end the connection when
// it holds something another request needs. The handle does not keep the
// connection: once the connection has ended it reports nothing and ends
// nothing. An empty handle (a caller with no connection) is the same.
//
// Thread-safety: any thread may use a handle. What it reports is read without
// the connection's loop and may lag; what it ends, it ends on the
// connection's own loop, after looking again there.

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace velmarix::local_service {

namespace http_server_detail {
class ServedConnection;
}

class ConnectionHandle {
 public:
  ConnectionHandle() = default;

  // While the connection sends an answer, the moment it last made progress
  // with it (the answer begun, or bytes of it taken in by the client's
  // side); none while it sends none, and once it has ended.
  std::optional<std::chrono::steady_clock::time_point> sending_since() const;
  // Ends the connection (reset, what the kernel holds of its answer dropped)
  // if, looked at again on its loop, it is still sending an answer and has
  // made no progress with it for `stalled`.
  void cut_if_stalled(std::chrono::milliseconds stalled) const;

 private:
  friend class HttpServer;
  explicit ConnectionHandle(std::weak_ptr<http_server_detail::ServedConnection> connection)
      : connection_(std::move(connection)) {}

  std::weak_ptr<http_server_detail::ServedConnection> connection_;
};

}  // namespace velmarix::local_service
