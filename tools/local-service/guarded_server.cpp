#include "local-service/guarded_server.hpp"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "local-service/deadline_stream.hpp"
#include "local-service/http.hpp"
#include "local-service/parked_connections.hpp"
#include "local-service/request_head.hpp"
#include "platform/memory.hpp"

namespace velmarix::local_service {
namespace {

// A request whose body was at least this large leaves what it took (the
// body, the values read from it) in the allocator's free lists of the worker
// that served it, where the next large request on another worker cannot use
// it: the service hands it back to the system after the answer.
constexpr std::size_t kGiveBackAfterBody = 16 * 1024;
// A route that reads its own body streams it to a file, and its large
// buffers are mapped and unmapped whole, so only a body large enough to be
// parsed into many small values (a build's declaration) is worth the trim,
// which walks every worker's free lists: after each of a publication's
// thousands of small chunks it cost more than the upload itself.
constexpr std::size_t kGiveBackAfterStreamedBody = 1024 * 1024;

// While the kernel still holds part of an answer, the worker looks in
// steps this long whether its client has taken it in.
constexpr std::chrono::milliseconds kTakenInStep{10};

// How long a worker waits for a body that did not come with its head: one
// its client writes apart from the head comes within it, and is read at
// once; the wait past it is the parked connections' watch's, where it costs
// no worker (a moment as long as kOnWorker, taken by each of a few hundred
// clients that send no body, kept the others' requests in the queue).
constexpr std::chrono::milliseconds kBodyMoment{5};

// An answer larger than this may be more than the kernel takes at once for
// a client that reads none of it: it counts against the host's bound on
// answers not taken in from its first byte, and holds a worker while the
// kernel does not take it.
constexpr std::size_t kSmallAnswer = 64 * 1024;

constexpr std::string_view kBusyMessage =
    "the service holds as many answers its clients have not taken in as it may: "
    "try again";

// The busy answer, whole, for a connection that gets it without the base
// server: it goes to a socket that may take no more than a few bytes, and
// no worker waits for it.
std::string busy_answer_text() {
  httplib::Response res;
  send_error(res, 503, "service_busy", kBusyMessage);
  return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nRetry-After: 1\r\n"
         "Connection: close\r\nContent-Length: " +
         std::to_string(res.body.size()) + "\r\n\r\n" + res.body;
}

// The size of what the answer sends after its head.
std::size_t answer_size(const httplib::Response& res) {
  return res.content_provider_ ? res.content_length_ : res.body.size();
}

// Whether the Content-Length fields of a request disagree: the base server
// reads the first, and a body framed by another would be read as a request.
bool lengths_disagree(const httplib::Request& req) {
  const std::size_t count = req.get_header_value_count("Content-Length");
  for (std::size_t i = 1; i < count; ++i) {
    if (req.get_header_value("Content-Length", i) != req.get_header_value("Content-Length", 0)) return true;
  }
  return false;
}

// The request's declared body length; none when the field is not a number.
std::optional<std::uint64_t> declared_length(const httplib::Request& req) {
  const std::string text = req.get_header_value("Content-Length");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Takes in and drops what a refused client still sends until it stops,
// `until` or the server stops: closing a socket with unread bytes resets the
// connection, and the reset may reach a client that sends its whole body
// before it reads ahead of the refusal. Bounded in time, never by what the
// client declared: a refused body is of no use, and a client that sends it
// slowly must not keep the worker.
void linger_after_refusal(int fd, Clock::time_point until, const std::function<bool()>& stopping) {
  ::shutdown(fd, SHUT_WR);
  std::array<char, 4096> scratch;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left <= std::chrono::milliseconds(0) || stopping()) return;
    if (!wait_ready(fd, POLLIN, std::min(left, std::chrono::milliseconds(100)))) continue;
    const ssize_t n = ::recv(fd, scratch.data(), scratch.size(), 0);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

}  // namespace

// The server's workers and its parked connections, made as it begins to
// listen: a parked connection goes back to a worker once its client sends
// again, and the watch ends before the workers, so that none is handed to a
// worker that has stopped.
class ServerWorkers final : public httplib::TaskQueue {
 public:
  // `named`: where the server finds them, emptied once they have stopped
  // (the base server frees them as its listening returns).
  ServerWorkers(std::size_t floor, std::size_t ceiling, std::chrono::milliseconds idle_end,
                std::function<void(ParkedConnection)> serve, std::atomic<ServerWorkers*>& named)
      : pool_(floor, ceiling, idle_end),
        parked_([this, serve = std::move(serve)](ParkedConnection c) {
          pool_.enqueue([serve, c = std::move(c)]() mutable { serve(std::move(c)); });
        }),
        named_(named) {}

  void enqueue(std::function<void()> fn) override { pool_.enqueue(std::move(fn)); }
  void shutdown() override {
    parked_.stop();
    pool_.shutdown();
    named_ = nullptr;
  }
  ParkedConnections& parked() { return parked_; }
  std::size_t threads() { return pool_.threads(); }

 private:
  WorkerPool pool_;
  ParkedConnections parked_;
  std::atomic<ServerWorkers*>& named_;
};

struct GuardedServer::RequestNote {
  bool malformed_head = false;
  // The answer says the connection ends (the base server says so only of a
  // request that asked).
  bool answer_closes = false;
  // What the answer holds until its client has taken it in.
  std::shared_ptr<void> holds;
};

// A request's note, findable by its request while the request is served:
// the base server hands the routing's steps only the request and its
// answer.
class GuardedServer::NoteScope {
 public:
  NoteScope(GuardedServer& server, RequestNote& note) : server_(server), note_(note) {}
  ~NoteScope() {
    if (!req_) return;
    platform::MutexLock lock(server_.notes_mutex_);
    server_.notes_.erase(req_);
  }
  NoteScope(const NoteScope&) = delete;
  NoteScope& operator=(const NoteScope&) = delete;

  void add(const httplib::Request& req) {
    req_ = &req;
    platform::MutexLock lock(server_.notes_mutex_);
    server_.notes_[req_] = &note_;
  }

 private:
  GuardedServer& server_;
  RequestNote& note_;
  const httplib::Request* req_ = nullptr;
};

GuardedServer::GuardedServer(RequestLimits limits, std::size_t body_limit) : limits_(limits), body_limit_(body_limit) {
  set_socket_options(httplib::default_socket_options);
  use_workers(8, 64);
  const auto answer_refusal = [this](const httplib::Request& req, httplib::Response& res) {
    const RequestNote* note = note_of(req);
    auto refused = refusal(req, note && note->malformed_head);
    if (refused) send_error(res, refused->status, refused->code, refused->message);
    return refused;
  };
  httplib::Server::set_pre_routing_handler([this, answer_refusal](const httplib::Request& req, httplib::Response& res) {
    if (answer_refusal(req, res)) return HandlerResponse::Handled;
    return pre_routing_ ? pre_routing_(req, res) : HandlerResponse::Unhandled;
  });
  httplib::Server::set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    RequestNote* note = note_of(req);
    if (note && res.get_header_value("Connection") == "close") note->answer_closes = true;
  });
  // A client that waits for leave to send its body learns of the refusal
  // before it sends any.
  set_expect_100_continue_handler([answer_refusal](const httplib::Request& req, httplib::Response& res) {
    auto refused = answer_refusal(req, res);
    return refused ? refused->status : 100;
  });
}

GuardedServer& GuardedServer::Post(const std::string& pattern, std::size_t body_limit, Handler handler) {
  route_limits_.push_back({"POST", std::regex(pattern), body_limit});
  httplib::Server::Post(pattern, std::move(handler));
  return *this;
}

GuardedServer& GuardedServer::Put(const std::string& pattern, std::size_t body_limit, Handler handler) {
  route_limits_.push_back({"PUT", std::regex(pattern), body_limit});
  httplib::Server::Put(pattern, std::move(handler));
  return *this;
}

GuardedServer& GuardedServer::Patch(const std::string& pattern, std::size_t body_limit, Handler handler) {
  route_limits_.push_back({"PATCH", std::regex(pattern), body_limit});
  httplib::Server::Patch(pattern, std::move(handler));
  return *this;
}

GuardedServer& GuardedServer::Post(const std::string& pattern, std::size_t body_limit, BodyHandler handler) {
  route_limits_.push_back({"POST", std::regex(pattern), body_limit, true});
  httplib::Server::Post(pattern, reading_own_body(std::move(handler)));
  return *this;
}

GuardedServer& GuardedServer::Put(const std::string& pattern, std::size_t body_limit, BodyHandler handler) {
  route_limits_.push_back({"PUT", std::regex(pattern), body_limit, true});
  httplib::Server::Put(pattern, reading_own_body(std::move(handler)));
  return *this;
}

GuardedServer& GuardedServer::Get(const std::string& pattern, Handler handler) {
  httplib::Server::Get(pattern,
                       [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    handler(req, res);
    hold_large_answer(req, res);
  });
  return *this;
}

GuardedServer& GuardedServer::Get(const std::string& pattern, AnswerSize size, Handler handler) {
  if (size == AnswerSize::any) return Get(pattern, std::move(handler));
  httplib::Server::Get(pattern,
                       [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "HEAD") return handler(req, res);
    auto place = take_answer_place();
    if (!place) return answer_busy(res);
    handler(req, res);
    if (answer_size(res) > kSmallAnswer) hold_until_taken_in(req, std::move(place));
  });
  return *this;
}

GuardedServer& GuardedServer::limit_answers_not_taken_in(std::size_t most) {
  answers_most_ = most;
  return *this;
}

std::shared_ptr<void> GuardedServer::take_answer_place() {
  if (answers_most_ == 0) return std::make_shared<int>(0);
  std::size_t now = answers_held_.load();
  do {
    if (now >= answers_most_) return nullptr;
  } while (!answers_held_.compare_exchange_weak(now, now + 1));
  return std::shared_ptr<std::atomic<std::size_t>>(&answers_held_, [](std::atomic<std::size_t>* held) { --*held; });
}

void GuardedServer::hold_large_answer(const httplib::Request& req, httplib::Response& res) {
  if (req.method == "HEAD" || answer_size(res) <= kSmallAnswer) return;
  if (auto place = take_answer_place()) return hold_until_taken_in(req, std::move(place));
  answer_busy(res);
}

void GuardedServer::answer_busy(httplib::Response& res) {
  // What the route made is dropped unsent (a file answer's open file with it).
  res.content_provider_ = nullptr;
  res.content_provider_resource_releaser_ = nullptr;
  res.content_length_ = 0;
  res.is_chunked_content_provider_ = false;
  res.headers.erase("Content-Range");
  res.set_header("Retry-After", "1");
  res.set_header("Connection", "close");
  send_error(res, 503, "service_busy", kBusyMessage);
}

httplib::Server::HandlerWithContentReader GuardedServer::reading_own_body(BodyHandler handler) {
  return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& content) {
    bool whole = false;
    const BodyReader read = [&](const std::function<bool(const char*, std::size_t)>& receive) {
      // The base server reads a form's parts with receivers of their own,
      // which these routes do not take: such a body is not read.
      if (req.is_multipart_form_data()) return false;
      whole = content([&](const char* data, std::size_t size) { return receive(data, size); });
      return whole;
    };
    handler(req, res, read);
    // The unread rest of the body would be read as the next request: the
    // connection ends after the answer (process_and_close_socket).
    if (!whole) res.set_header("Connection", "close");
  };
}

GuardedServer& GuardedServer::use_workers(std::size_t floor, std::size_t ceiling, std::chrono::milliseconds idle_end) {
  new_task_queue = [this, floor, ceiling, idle_end] {
    auto* workers = new ServerWorkers(
        floor, ceiling, idle_end, [this](ParkedConnection c) { serve(std::move(c)); }, workers_);
    workers_ = workers;
    return workers;
  };
  return *this;
}

std::size_t GuardedServer::worker_threads() {
  ServerWorkers* workers = workers_.load();
  return workers ? workers->threads() : 0;
}

GuardedServer::RequestNote* GuardedServer::note_of(const httplib::Request& req) {
  platform::MutexLock lock(notes_mutex_);
  const auto it = notes_.find(&req);
  return it == notes_.end() ? nullptr : it->second;
}

void GuardedServer::hold_until_taken_in(const httplib::Request& req, std::shared_ptr<void> hold) {
  if (RequestNote* note = note_of(req)) note->holds = std::move(hold);
}

GuardedServer& GuardedServer::set_pre_routing_handler(HandlerWithResponse handler) {
  pre_routing_ = std::move(handler);
  return *this;
}

GuardedServer& GuardedServer::set_socket_options(httplib::SocketOptions options) {
  httplib::Server::set_socket_options([this, options = std::move(options)](socket_t sock) {
    listening_ = sock;
    if (options) options(sock);
  });
  return *this;
}

// The base server listens with a backlog of 5: a burst of connections beyond
// it is dropped by the kernel and waits on the client's retransmission.
// Listening again on the same socket only widens its backlog.
bool GuardedServer::widen_backlog() { return listening_ != INVALID_SOCKET && ::listen(listening_, SOMAXCONN) == 0; }

bool GuardedServer::bind_to_port(const std::string& host, int port, int socket_flags) {
  return httplib::Server::bind_to_port(host, port, socket_flags) && widen_backlog();
}

int GuardedServer::bind_to_any_port(const std::string& host, int socket_flags) {
  const int port = httplib::Server::bind_to_any_port(host, socket_flags);
  return port > 0 && widen_backlog() ? port : -1;
}

const GuardedServer::RouteLimit* GuardedServer::route_of(const httplib::Request& req) const {
  for (const auto& route : route_limits_) {
    if (route.method == req.method && std::regex_match(req.path, route.pattern)) return &route;
  }
  return nullptr;
}

std::size_t GuardedServer::body_limit_of(const httplib::Request& req) const {
  const RouteLimit* route = route_of(req);
  return route ? route->bytes : body_limit_;
}

std::optional<GuardedServer::Refusal> GuardedServer::refusal(const httplib::Request& req, bool malformed_head) const {
  if (malformed_head) {
    return Refusal{400, "http_error",
                   "the request's head has a folded line, a line that ends without CR, a field name that is not a "
                   "token, or a NUL or CR within a field"};
  }
  if (lengths_disagree(req)) return Refusal{400, "http_error", "the request has Content-Length fields that disagree"};
  if (req.has_header("Transfer-Encoding")) {
    return Refusal{411, "length_required", "the request body must be sent with its length (Content-Length)"};
  }
  const std::string encoding = req.get_header_value("Content-Encoding");
  if (!encoding.empty() && encoding != "identity") {
    return Refusal{415, "unsupported_encoding", "the request body must be sent as it is, not encoded"};
  }
  const auto length = declared_length(req);
  if (!length) return Refusal{400, "http_error", "the request's Content-Length is not a number"};
  const std::size_t limit = body_limit_of(req);
  if (*length > limit) {
    return Refusal{413, "payload_too_large", "the request body is larger than " + std::to_string(limit) + " bytes"};
  }
  return std::nullopt;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  const int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  serve(ParkedConnection{.fd = sock,
                         .requests_left = keep_alive_max_count_,
                         .idle = std::chrono::seconds(keep_alive_timeout_sec_),
                         .head_limit = limits_.head});
  return true;
}

GuardedServer::Next GuardedServer::await_next(DeadlineStream& strm, ParkedConnection& next) {
  const auto until = Clock::now() + kOnWorker;
  // Whether the client asked again before it had its answer (pipelines).
  const bool pipelined = strm.has_buffered();
  for (;;) {
    const bool taken_in = !next.owed || unacknowledged_bytes(next.fd) == 0;
    if (taken_in) next.holds.reset();
    // A client that took in its answers before it asked again begins anew;
    // one that pipelines goes on with the answers' time and what it took.
    if (taken_in && !pipelined) next.owed.reset();
    if (strm.has_buffered() && !next.head_began) next.head_began = Clock::now();
    if (stopping()) return Next::closed;
    const bool whole = next.sent_all || strm.head_whole();
    if (whole && taken_in) return strm.has_buffered() ? Next::request : Next::closed;
    if (next.sent_all && !strm.has_buffered()) next.closing = true;
    // A client that asks again before it has taken in its answer (it
    // pipelines, and may read none) waits for that without a worker: the
    // next answer is written only once it has.
    if (whole) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left <= std::chrono::milliseconds(0)) break;
    // No event tells that the socket's queue emptied: while it holds part
    // of the answer, it is looked at in short steps.
    if (wait_ready(next.fd, POLLIN, next.owed ? std::min(left, kTakenInStep) : left) && !strm.receive_now()) {
      // The client closed its side or failed: what came is its last request.
      next.sent_all = true;
    }
  }
  // Waiting on a client that has not taken in its answer and has asked for
  // more holds a place among the host's answers not taken in, as a large
  // answer does; past them it is told to try again.
  if (next.owed && !next.closing && (next.sent_all || strm.head_whole()) && !next.holds) {
    next.holds = take_answer_place();
    if (!next.holds) return Next::busy;
  }
  next.head = strm.take_unread();
  ServerWorkers* workers = workers_.load();
  return workers && workers->parked().park(next) ? Next::parked : Next::closed;
}

bool GuardedServer::await_body(DeadlineStream& strm, ParkedConnection& next, Clock::time_point started) {
  // A client that pipelines (its answers' time runs on) or has closed its
  // side is read on the worker, as is one that sent its body with its head.
  if (next.owed || next.sent_all) return false;
  const auto head = strm.whole_head();
  if (!head || strm.unread_size() > head->size() || !awaits_body(*head)) return false;
  if (wait_ready(next.fd, POLLIN, kBodyMoment)) return false;
  ServerWorkers* workers = workers_.load();
  if (!workers) return false;
  next.head = strm.take_unread();
  next.head_began = started;
  next.body_due = Clock::now() + limits_.body_grace;
  if (workers->parked().park(next)) return true;
  strm.put_unread(std::move(next.head));
  next.head.clear();
  next.head_began.reset();
  next.body_due.reset();
  return false;
}

bool GuardedServer::awaits_body(std::string_view head) const {
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const std::size_t method_end = line.find(' ');
  const std::size_t target_end = method_end == std::string_view::npos ? method_end : line.find(' ', method_end + 1);
  if (line_end == std::string_view::npos || target_end == std::string_view::npos) return false;
  httplib::Request req;
  req.method = line.substr(0, method_end);
  const std::string_view target = line.substr(method_end + 1, target_end - method_end - 1);
  req.path = httplib::detail::decode_url(std::string(target.substr(0, target.find('?'))), false);
  for (std::size_t at = line_end + 2;;) {
    const std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos || end == at) break;
    const std::string_view field = head.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    req.headers.emplace(std::string(field.substr(0, colon)), std::string(value));
  }
  // A client that asked to be told to send its body waits for the base
  // server's leave, which it gives only as it reads the request.
  if (req.has_header("Expect") || refusal(req, false)) return false;
  // Such a route may answer from the head alone, which its client may wait
  // for before it sends the body.
  const RouteLimit* route = route_of(req);
  if (route && route->reads_own_body) return false;
  const auto length = declared_length(req);
  return length && *length > 0;
}

bool GuardedServer::park_last(ParkedConnection& next) {
  next.closing = true;
  next.head.clear();
  ServerWorkers* workers = workers_.load();
  return workers && workers->parked().park(next);
}

void GuardedServer::serve(ParkedConnection next) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const int sock = next.fd;
  DeadlineStream strm(sock,
                      std::chrono::duration_cast<milliseconds>(seconds(read_timeout_sec_) +
                                                               microseconds(read_timeout_usec_)),
                      limits_.answer, limits_.answer_rate, [this] { return stopping(); });
  // What came of the next request's head while it was parked.
  strm.put_unread(std::move(next.head));
  bool last_answered = false;
  while (next.requests_left > 0) {
    const Next what = await_next(strm, next);
    if (what == Next::parked) return;
    if (what == Next::busy) {
      // Sent as far as the socket takes it now; the connection ends once
      // its client has taken in what it was sent, or within a body's grace.
      static const std::string busy = busy_answer_text();
      (void)::send(sock, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      next.owed = OwedAnswer{Clock::now(), 0, limits_.body_grace, 0};
      next.holds.reset();
      if (park_last(next)) return;
      break;
    }
    if (what == Next::closed) break;
    // The request's time runs from its first byte, wherever it waited since.
    const auto started = std::min(next.head_began.value_or(Clock::now()), Clock::now());
    next.head_began.reset();
    strm.begin_request(started + limits_.head, next.owed);
    const bool head_whole = strm.receive_head();
    // Back from waiting for its body's first byte (which the body's time
    // runs from), or not.
    const auto body_due = std::exchange(next.body_due, std::nullopt);
    if (head_whole && !body_due && await_body(strm, next, started)) return;
    strm.take_range_fields();
    RequestNote note;
    note.malformed_head = strm.malformed_head();
    NoteScope scope(*this, note);
    bool closed = false;
    bool parsed = false;
    bool refused = false;
    bool large = false;
    const bool ok = process_request(strm, next.requests_left == 1, closed, [&](httplib::Request& req) {
      parsed = true;
      scope.add(req);
      for (const auto& field : strm.range_fields()) req.headers.emplace("Range", field);
      // A request with neither a length nor a transfer coding has no body
      // (RFC 9112, 6.3); the base server would read one until the client
      // closed the connection.
      if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
        req.set_header("Content-Length", "0");
      }
      refused = refusal(req, note.malformed_head).has_value();
      if (refused) {
        // Answered unread (by the routing's first step): the connection
        // ends, since the body would be read as the next request.
        req.set_header("Connection", "close");
        strm.begin_body(0, limits_.body_grace, limits_.body_rate);
        return;
      }
      const std::size_t length = *declared_length(req);
      strm.begin_body(length, limits_.body_grace, limits_.body_rate,
                      body_due ? std::optional(*body_due - limits_.body_grace) : std::nullopt);
      const RouteLimit* route = route_of(req);
      if (!route || !route->reads_own_body) req.body.reserve(length);
      large = length >= (route && route->reads_own_body ? kGiveBackAfterStreamedBody : kGiveBackAfterBody);
    });
    strm.end_request();
    if (large) platform::release_free_memory();
    // Refused before its body was read, by the limits or by its route (a
    // client cut off at its pace is not waited for again).
    if (refused || (parsed && strm.allowance() > 0 && !strm.missed_deadline())) {
      // The linger waits without a worker where it can.
      ::shutdown(sock, SHUT_WR);
      ParkedConnection refused_connection{.fd = sock, .idle = limits_.body_grace, .draining = true};
      ServerWorkers* workers = workers_.load();
      if (workers && workers->parked().park(refused_connection)) return;
      linger_after_refusal(sock, Clock::now() + limits_.body_grace, [this] { return stopping(); });
      break;
    }
    const bool slow = strm.last_arrival() - started > limits_.slow;
    next.owed = strm.owed_answer();
    next.holds = std::move(note.holds);
    if (!ok || !parsed || strm.missed_deadline()) break;
    if (closed || note.answer_closes || slow) {
      last_answered = true;
      break;
    }
    --next.requests_left;
  }
  // An answer that ends its connection keeps its place and its deadline
  // until its client has taken it in, as any other does.
  if (last_answered && next.owed && unacknowledged_bytes(sock) > 0 && !stopping() && park_last(next)) return;
  if (strm.answer_cut_off()) {
    // What the kernel still holds of the answer is dropped, not sent on at
    // the slow client's pace.
    struct linger abort {};
    abort.l_onoff = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

WorkerPool::WorkerPool(std::size_t floor, std::size_t ceiling, std::chrono::milliseconds idle_end)
    : floor_(floor), ceiling_(std::max(floor, ceiling)), idle_end_(idle_end) {
  platform::MutexLock lock(mutex_);
  for (std::size_t i = 0; i < floor; ++i) start_thread();
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::start_thread() {
  join_ended();
  std::thread thread([this] { work(); });
  const auto id = thread.get_id();
  threads_.emplace(id, std::move(thread));
}

void WorkerPool::join_ended() {
  // An ended thread has let go of the mutex for the last time: the join
  // waits only for its return.
  for (auto& t : ended_) t.join();
  ended_.clear();
}

std::size_t WorkerPool::threads() {
  platform::MutexLock lock(mutex_);
  return threads_.size();
}

void WorkerPool::enqueue(std::function<void()> fn) {
  platform::MutexLock lock(mutex_);
  jobs_.push_back(std::move(fn));
  if (jobs_.size() > idle_ && threads_.size() < ceiling_) start_thread();
  wake_.notify_one();
}

void WorkerPool::shutdown() {
  std::vector<std::thread> threads;
  {
    platform::MutexLock lock(mutex_);
    stopping_ = true;
    for (auto& [id, t] : threads_) threads.push_back(std::move(t));
    threads_.clear();
    for (auto& t : ended_) threads.push_back(std::move(t));
    ended_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      platform::MutexLock lock(mutex_);
      ++idle_;
      const bool woken =
          wake_.wait_for(mutex_, idle_end_, [this]() REQUIRES(mutex_) { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woken && threads_.size() > floor_) {
        // Idle for long, beyond the threads the pool keeps: a burst's
        // threads end after it, one by one.
        join_ended();
        auto self = threads_.find(std::this_thread::get_id());
        if (self != threads_.end()) {
          ended_.push_back(std::move(self->second));
          threads_.erase(self);
        }
        return;
      }
      if (jobs_.empty()) {
        if (stopping_) return;
        continue;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace velmarix::local_service
