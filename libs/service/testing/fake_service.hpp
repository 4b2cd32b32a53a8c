#pragma once
// FakeService: a stand-in for the store's service in tests and benchmarks.
// It listens on 127.0.0.1 on a port the system picks, answers requests from
// scripted answers, records every request it receives, and can misbehave on
// purpose (slow, stalled or cut-off bodies, a wrong Content-Length, a closed
// connection) so that the client's handling of those faults can be watched.
//
// Answers are looked up by method and the request target exactly as sent
// (path and query): first the one-shot answers queued with `push`, in order,
// then the standing answer of `set`. Handlers registered with `handle` answer
// every request whose path begins with a prefix (storage addresses, chunk
// bodies) and run only when no scripted answer matched. Anything else gets a
// 404 with a service-style error body.
//
// Thread-safety: every member may be called from any thread while the
// service runs; `mutex_` guards the scripts, the request log and the stop
// flag (GUARDED_BY). Handlers run on the service's own threads, without that
// mutex held.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/mutex.hpp"

namespace httplib {
class Server;
}

namespace velmarix::service::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent, nothing decoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int remote_port = 0;  // tells the TCP connections apart
  std::chrono::steady_clock::time_point at;

  // The first value of a header (names compared without case), if sent.
  std::optional<std::string> header(std::string_view name) const;
};

struct FakeAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;

  // Faults, all off by default.
  std::chrono::milliseconds delay{0};  // wait before sending the head
  // Send the body in pieces of this many bytes with `piece_delay` between
  // them (0: all at once).
  std::size_t piece = 0;
  std::chrono::milliseconds piece_delay{0};
  bool chunked = false;  // no Content-Length; chunked transfer encoding
  // Send the head and this many body bytes, then hold the connection open
  // without sending more until the service stops.
  std::optional<std::size_t> stall_after;
  // Announce this Content-Length instead of the body's size; when it is
  // larger, the connection closes after the body.
  std::optional<std::uint64_t> announced_length;
  // Close the connection without sending any answer.
  bool close_without_answer = false;

  static FakeAnswer json(int status, std::string body);
  // A service error body: {"error":{"code":...,"message":...}}.
  static FakeAnswer error(int status, std::string_view code, std::string_view message);
  static FakeAnswer bytes(int status, std::string body);
};

class FakeService {
 public:
  using Handler = std::function<FakeAnswer(const RecordedRequest&)>;

  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}", without a trailing "/".
  std::string base_url() const;

  // The standing answer for a method and target.
  void set(const std::string& method, const std::string& target, FakeAnswer answer);
  // A one-shot answer, used before the standing one; several queue in order.
  void push(const std::string& method, const std::string& target, FakeAnswer answer);
  // Whether the request log keeps the bodies of the requests a handler
  // answers. Storage handlers say no: a log holding every chunk body would
  // make a benchmark measure this fake's copies and memory instead of the
  // client. The handler itself always sees the body.
  enum class LogBody { Keep, Drop };

  // Answers every request of `method` whose path starts with `prefix`.
  void handle(const std::string& method, const std::string& prefix, Handler handler, LogBody log_body = LogBody::Keep);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& method, const std::string& target) const;
  std::size_t request_count() const;
  // How many distinct TCP connections carried the requests so far.
  std::size_t connections() const;
  void clear_requests();

 private:
  struct Route {
    std::deque<FakeAnswer> once;
    std::optional<FakeAnswer> standing;
  };
  struct Prefix {
    std::string method;
    std::string prefix;
    Handler handler;
    LogBody log_body = LogBody::Keep;
  };

  FakeAnswer answer_for(const RecordedRequest& request) EXCLUDES(mutex_);
  // The handler that answers a request without a scripted answer: the
  // longest matching prefix.
  const Prefix* prefix_for(const RecordedRequest& request) const REQUIRES(mutex_);
  // Sleeps up to `d`; returns early (false) once the service stops.
  bool pause(std::chrono::milliseconds d) EXCLUDES(mutex_);

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;

  mutable platform::Mutex mutex_;
  platform::CondVar stopping_cv_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::map<std::pair<std::string, std::string>, Route> routes_ GUARDED_BY(mutex_);
  std::vector<Prefix> prefixes_ GUARDED_BY(mutex_);
  std::vector<RecordedRequest> log_ GUARDED_BY(mutex_);  // bodies as LogBody says
};

}  // namespace velmarix::service::testing
