#pragma once
// HttpServer: the HTTP server of each of the service's hosts, event-driven
// (Boost.Beast on Boost.Asio): a few event loops, each on a thread of its
// own, run the reads, writes and deadlines of the connections given to them
// in turn, and a small pool of workers runs the routes, whose
// work (SQLite, checks of large bodies) would otherwise hold up every other
// connection. A connection costs its socket and a few hundred bytes while it
// waits, whatever its client does, so no client holds anything another one
// needs by sending or reading slowly or not at all.
//
// Each connection is bounded by itself. It has one answer in flight: the
// next request is read only once the kernel has taken the whole answer
// before it, so a client that pipelines requests and reads none of the
// answers is sent one answer, as far as its socket takes it. A request's
// head must come whole within `head` of its first byte (kMaxHeadBytes at
// most, read by head_checks.hpp, which refuses with 400 what HTTP says to
// refuse); its body within `body_grace` and the time its bytes take at
// `body_rate`, a deadline that moves on with every byte. An answer must be
// taken within `answer` of its first byte or, past that, at an average of at
// least `answer_rate` bytes a second, so that a large file is not cut off at
// a fixed time and a client that takes a few bytes now and then is; one cut
// off is reset, and what the kernel holds of it dropped. The wait for a
// kept-alive connection's next request (and for its first) is `idle`. It
// begins once the client's side has acknowledged the whole answer (the
// kernel holds none of it unsent or unacknowledged; until then the answer's
// own limits apply), which may be before the client has read all of it: a
// client that pauses with part of an answer in its receive buffer has the
// whole idle wait from the moment its kernel took the last byte, so the wait
// is long (a minute, as browsers and client libraries keep theirs) and a
// connection waiting costs only its socket.
//
// The whole is bounded by a number of connections (limit_connections). When
// it is reached, a new connection is taken, and the connection that has
// taken in least for longest ends instead: the one whose last progress (its
// connecting, a whole request, bytes of an answer taken by the kernel) is
// oldest. A client that reads keeps making progress; one that asks and never
// reads stops making any once the kernel's buffers are full, so it is the one
// that goes, however early it came. Out of open files, the accept waits a
// moment and ends the same connection.
//
// Bodies are bounded before they are read: each request may carry the body
// limit of its route (the server's own unless the route was registered with
// one), and must declare its length; a body that is too large (413), sent
// without a length (411, chunked) or encoded (415), a head with two
// Content-Lengths that disagree (400) is refused with the service's error
// body without being read, and the connection ends after a short linger
// that takes in and drops what the client still sends, so that a client that
// writes its body before it reads sees the refusal. A route registered with a
// BodyHandler reads its body itself on its worker, once it has checked what
// the head says; an answer given without reading all of it ends the
// connection the same way. Any other body is read whole before its route
// runs.
//
// File answers (answer_file) go from the file to the socket by sendfile,
// never through the service's memory; answers made in memory and shared
// answers (answer_shared) are written from where they are. A route may keep
// a handle on its connection (current_connection()) to learn whether the
// answer it gave is taken in, and to end a connection that takes nothing.
//
// Thread-safety: routes, their limits and the handlers are registered before
// the server listens and only read afterwards. A connection belongs to its
// event loop's thread, except while a route's handler runs for one, when its
// request, answer and (for a BodyHandler) socket belong to that worker; the
// loop then touches only the connection's timer. The list of connections by
// progress is shared by the loops under a mutex; a connection chosen to end
// is ended on its own loop. stop() may be called from any thread.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "local-service/connection_handle.hpp"

namespace velmarix::local_service {

namespace http_server_detail {
class ServedConnection;
}

// The least rate of a large answer: a slow link's, far below the loopback's.
inline constexpr std::size_t kLeastAnswerRate = 64 * 1024;

struct RequestLimits {
  std::chrono::milliseconds head;
  std::chrono::milliseconds body_grace;
  // Bytes a second.
  std::size_t body_rate;
  std::chrono::milliseconds answer;
  std::chrono::milliseconds idle;
  // Bytes a second.
  std::size_t answer_rate = kLeastAnswerRate;
};

class HttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // Hands the request's body to `receive` piece by piece; true once the whole
  // body was received, false when the client stopped or missed its pace, or
  // `receive` refused a piece (by answering false).
  using BodyReader = std::function<bool(const std::function<bool(const char* data, std::size_t size)>& receive)>;
  // A route that decides from the request's head whether to read its body.
  using BodyHandler = std::function<void(const httplib::Request&, httplib::Response&, const BodyReader&)>;
  // True when it answered the request (no route runs).
  using PreRouting = std::function<bool(const httplib::Request&, httplib::Response&)>;
  // Gives an answer with a failing status and no body its body.
  using ErrorHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // The server's `loops` event loops, its listening socket on `host`:`port`
  // (0: any free port) with `workers` threads for its routes, not yet
  // serving. An error says why it cannot start (the loop, the socket, the
  // address).
  static std::expected<std::unique_ptr<HttpServer>, std::string> create(RequestLimits limits, std::size_t body_limit,
                                                                        const std::string& host, std::uint16_t port,
                                                                        std::size_t workers, std::size_t loops = 1);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Routes, tried in the order registered; a GET route answers HEAD too.
  HttpServer& Get(const std::string& pattern, Handler handler);
  // A GET route whose handler neither touches the database nor waits (what
  // it answers is in memory, or a file it opens): it runs on the event loop,
  // without a worker's round trip.
  struct OnLoop {};
  HttpServer& Get(const std::string& pattern, OnLoop, Handler handler);
  HttpServer& Delete(const std::string& pattern, Handler handler);
  HttpServer& Post(const std::string& pattern, Handler handler);
  HttpServer& Put(const std::string& pattern, Handler handler);
  HttpServer& Patch(const std::string& pattern, Handler handler);
  // A route whose requests may carry up to `body_limit` bytes of body.
  HttpServer& Post(const std::string& pattern, std::size_t body_limit, Handler handler);
  HttpServer& Put(const std::string& pattern, std::size_t body_limit, Handler handler);
  HttpServer& Patch(const std::string& pattern, std::size_t body_limit, Handler handler);
  HttpServer& Post(const std::string& pattern, std::size_t body_limit, BodyHandler handler);
  HttpServer& Put(const std::string& pattern, std::size_t body_limit, BodyHandler handler);

  HttpServer& set_pre_routing_handler(PreRouting handler);
  HttpServer& set_error_handler(ErrorHandler handler);
  // Fields every answer carries unless its route set them.
  HttpServer& set_default_headers(httplib::Headers headers);
  // The connections it keeps at once; 1,024 unless set. Set before it serves.
  HttpServer& limit_connections(std::size_t most);

  int port() const { return port_; }
  // Serves on the calling thread (the first loop's) until stop(); the other
  // loops and the workers start with it.
  // An error says why it could not go on.
  std::expected<void, std::string> serve();
  // Returns once the server serves (or failed, or was stopped).
  void wait_until_serving();
  bool serving() const { return serving_.load(); }
  // Ends every connection and the serving; waits for nothing.
  void stop();

  // The threads it runs now: the loops' and its workers'.
  std::size_t threads() const;
  // The connections it holds now.
  std::size_t connections() const { return connections_.load(); }

  // The answer of a route's handler (to its own `res`), sent from where it
  // is and held until it is sent.
  static void answer_shared(httplib::Response& res, std::shared_ptr<const std::string> body,
                            const std::string& content_type);

  // In a route's handler, the connection its request came on; an empty
  // handle anywhere else.
  static ConnectionHandle current_connection();

  struct FileBody;

  class Impl;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
    BodyHandler body_handler;
    std::size_t body_limit;
    bool on_loop = false;
  };
  HttpServer() = default;
  HttpServer& add(std::string method, const std::string& pattern, Handler handler, BodyHandler body_handler,
                  std::size_t body_limit);

  friend class Impl;
  friend class http_server_detail::ServedConnection;
  std::unique_ptr<Impl> impl_;
  std::vector<Route> routes_;
  PreRouting pre_routing_;
  ErrorHandler error_handler_;
  httplib::Headers default_headers_;
  std::size_t body_limit_ = 0;
  int port_ = 0;
  std::atomic<bool> serving_{false};
  std::atomic<std::size_t> connections_{0};
};

// Answers the file at `path` (following a link, as whoever put it there
// meant) with `content_type`, from the file itself, so that what a reader
// takes of the service's memory does not grow with the file (a stored chunk
// of 16 MiB, a clip of 200 MiB, a release of 2 GiB) however slowly it takes
// the answer in; with the part a Range field asks for, as byte_ranges.hpp
// says. Not there, or not a plain file: a 404 whose message is `missing`. A
// fault reading it goes to the console, and the answer names no path. A
// file that cannot be opened because the process has run out of open files
// is answered busy (503 with Retry-After), on a connection that then ends.
// Called by a route's handler, on its worker.
void send_file(const httplib::Request& req, httplib::Response& res, const std::filesystem::path& path,
               const std::string& content_type, std::string_view missing);

}  // namespace velmarix::local_service
