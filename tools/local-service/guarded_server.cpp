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

#include "local-service/http.hpp"
#include "local-service/request_head.hpp"
#include "platform/memory.hpp"

namespace velmarix::local_service {
namespace {

using Clock = std::chrono::steady_clock;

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

// Whether the head of the request this thread serves holds what HTTP says
// to refuse: noted by the connection's loop once it read the head, and read
// by the refusal in the routing's first step, both on the worker's thread
// within one process_request.
thread_local bool t_malformed_head = false;
// Whether the answer this thread is writing says the connection ends (the
// base server says so only of a request that asked).
thread_local bool t_answer_closes = false;

// Waits until the socket is ready for `events` or `limit` passes; true when
// ready (or when the peer hung up, which the next read or write reports).
bool wait_ready(int fd, short events, std::chrono::milliseconds limit) {
  pollfd p{fd, events, 0};
  const int ms = static_cast<int>(std::max<std::int64_t>(0, limit.count()));
  for (;;) {
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

std::string address_text(const sockaddr_storage& addr, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    port = ntohs(a.sin6_port);
  }
  return text;
}

// A connected socket as the base server reads and writes it, with a read
// buffer (the server reads a request's head a byte at a time), an allowance
// of bytes the server may still read, a deadline on every read while a head
// is due or a body's pace runs, and, from an answer's first write, a
// deadline on every write that moves on with what the client took in.
//
// A request's head is read whole before the base server parses it, and its
// Range fields are taken out of it (request_head.hpp).
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int fd, std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout,
                 std::chrono::milliseconds answer_limit, std::size_t answer_rate)
      : fd_(fd),
        read_timeout_(read_timeout),
        write_timeout_(write_timeout),
        answer_limit_(answer_limit),
        answer_rate_(answer_rate) {}

  // A new request: its head is due by `deadline` and may take up to
  // kMaxHeadBytes; its answer's time runs from the answer's first write.
  void begin_request(Clock::time_point deadline) {
    deadline_ = deadline;
    pace_.reset();
    allowance_ = kMaxHeadBytes;
    answer_started_.reset();
    answer_sent_ = 0;
    range_fields_ = {};
  }
  // Reads the request's head whole, by its deadline, and takes its Range
  // fields out (range_fields). A head that does not come whole (too long,
  // too late, cut off) is left as it came: the base server reads it and
  // fails on it as on any such head.
  void read_head() {
    buffered_.erase(0, buffered_at_);
    buffered_at_ = 0;
    // Each piece is searched once (with the two bytes before it), however
    // finely the head was cut.
    std::optional<std::size_t> end = head_end(buffered_, 0);
    while (!end && buffered_.size() < kMaxHeadBytes) {
      const std::size_t searched = buffered_.size();
      if (!wait_ready(fd_, POLLIN, read_limit()) || receive() <= 0) return;
      end = head_end(buffered_, searched < 2 ? 0 : searched - 2);
    }
    // The last piece may have carried the head past the limit: the fields
    // taken out would hide that from the base server.
    if (!end || *end > kMaxHeadBytes) return;
    range_fields_ = take_range_fields(buffered_, *end);
  }
  // The values of the Range fields taken out of the request's head.
  const std::vector<std::string>& range_fields() const { return range_fields_.values; }
  // Whether the head holds what HTTP says to refuse.
  bool malformed_head() const { return range_fields_.malformed; }
  // The head is read; the server may read `length` bytes of body, each due
  // by `grace` and the time the bytes before it take at `rate` bytes a
  // second, counted from the body's first read.
  void begin_body(std::size_t length, std::chrono::milliseconds grace, std::size_t rate) {
    deadline_.reset();
    pace_ = Pace{grace, std::max<std::size_t>(rate, 1)};
    allowance_ = length;
  }
  // No deadline on reads: the request is over. A request without a body
  // reads nothing after its head: the room of a long head is given back now.
  void end_request() {
    deadline_.reset();
    pace_.reset();
    give_back_room();
  }
  // Waits until the client took in the whole answer (the socket holds none
  // of it), sent more, or `stopping` says so; false when the answer's
  // deadline passed first. The kernel takes an answer long before a slow
  // client reads it: a kept-alive connection's idle time runs only from then.
  bool wait_taken_in(const std::function<bool()>& stopping) {
    if (!answer_started_ || has_buffered()) return true;
    while (held() > 0 && !stopping()) {
      const auto left = answer_deadline() - Clock::now();
      if (left <= Clock::duration::zero()) {
        missed_ = answer_cut_off_ = true;
        return false;
      }
      // No event tells that the queue emptied: it is looked at in short
      // steps, and a client that sends its next request ends the wait.
      if (wait_ready(fd_, POLLIN, std::min(std::chrono::ceil<std::chrono::milliseconds>(left), kTakenInStep))) break;
    }
    return true;
  }
  // What the server may still read of the request: after the request, the
  // part of its body that was left unread.
  std::size_t allowance() const { return allowance_; }
  bool has_buffered() const { return buffered_at_ < buffered_.size(); }
  // Whether a read or write gave up at its deadline: the connection is
  // closed then.
  bool missed_deadline() const { return missed_; }
  // Whether that was a write, of an answer the client took in too slowly.
  bool answer_cut_off() const { return answer_cut_off_; }
  // When the last bytes arrived from the client.
  Clock::time_point last_arrival() const { return last_arrival_; }

  bool is_readable() const override { return has_buffered() || wait_ready(fd_, POLLIN, read_limit()); }
  // write() waits for the socket itself, and judges the answer's deadline.
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override {
    if (allowance_ == 0) return -1;
    if (pace_ && !pace_->started) pace_->started = Clock::now();
    if (!has_buffered()) {
      if (!wait_ready(fd_, POLLIN, read_limit())) {
        const auto due = read_deadline();
        if (due && Clock::now() >= *due) missed_ = true;
        return -1;
      }
      give_back_room();
      buffered_.clear();
      buffered_at_ = 0;
      if (const ssize_t n = receive(); n <= 0) return n;
    }
    const std::size_t n = std::min({size, buffered_.size() - buffered_at_, allowance_});
    std::copy_n(buffered_.data() + buffered_at_, n, ptr);
    buffered_at_ += n;
    allowance_ -= n;
    if (pace_) pace_->received += n;
    return static_cast<ssize_t>(n);
  }

  // Writes what the socket takes now, never waiting inside the send: a
  // blocking send of a large answer would wait for all of it.
  ssize_t write(const char* ptr, size_t size) override {
    if (!answer_started_) answer_started_ = Clock::now();
    for (;;) {
      // Before every send: a client that takes in a few bytes now and then
      // makes the socket writable now and then, and would never meet a
      // deadline checked only when it is not.
      const auto left = answer_deadline() - Clock::now();
      if (left <= Clock::duration::zero()) {
        missed_ = answer_cut_off_ = true;
        return -1;
      }
      if (!wait_ready(fd_, POLLOUT, std::min(std::chrono::ceil<std::chrono::milliseconds>(left), write_timeout_))) {
        // The deadline came first: it may have moved on since.
        if (left < write_timeout_) continue;
        // Nothing taken in for the whole write timeout.
        missed_ = answer_cut_off_ = true;
        return -1;
      }
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        answer_sent_ += static_cast<std::uint64_t>(n);
        return n;
      }
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip = address_text(addr, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip = address_text(addr, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  static constexpr std::size_t kPiece = 4096;
  static constexpr std::size_t kKeptRoom = 2 * kPiece;
  static constexpr std::chrono::milliseconds kTakenInStep{10};

  // A long head grew the buffer to its length; a connection kept alive goes
  // on with a piece's room, not the head's, whatever it was sent. What the
  // server has not read yet (the next request, sent on) is kept.
  void give_back_room() {
    if (buffered_.capacity() <= kKeptRoom) return;
    std::string rest(buffered_, buffered_at_);
    buffered_.swap(rest);
    buffered_at_ = 0;
  }

  // Appends what the socket holds (up to a piece) to the buffer; what recv
  // returned.
  ssize_t receive() {
    const std::size_t had = buffered_.size();
    ssize_t n = 0;
    // Not filled before recv writes it: this runs for every piece of a body.
    buffered_.resize_and_overwrite(had + kPiece, [&](char* data, std::size_t) {
      do {
        n = ::recv(fd_, data + had, kPiece, 0);
      } while (n < 0 && errno == EINTR);
      return had + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    });
    if (n > 0) last_arrival_ = Clock::now();
    return n;
  }

  static std::chrono::milliseconds left_until(std::optional<Clock::time_point> deadline,
                                              std::chrono::milliseconds timeout) {
    if (!deadline) return timeout;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), timeout);
  }
  // When the next byte is due: the head's deadline, or the body's pace.
  std::optional<Clock::time_point> read_deadline() const {
    if (!pace_ || !pace_->started) return deadline_;
    const auto paced = std::chrono::microseconds(pace_->received * 1'000'000 / pace_->rate);
    return *pace_->started + pace_->grace + paced;
  }
  std::chrono::milliseconds read_limit() const { return left_until(read_deadline(), read_timeout_); }

  struct Pace {
    std::chrono::milliseconds grace;
    std::uint64_t rate;
    std::optional<Clock::time_point> started;
    std::uint64_t received = 0;
  };

  // The bytes sent that the client has not acknowledged yet.
  std::uint64_t held() const {
    int held = 0;
    if (::ioctl(fd_, SIOCOUTQ, &held) != 0 || held < 0) held = 0;
    return static_cast<std::uint64_t>(held);
  }
  // The bytes of the answer the client has acknowledged: those sent less
  // those the kernel still holds for it.
  std::uint64_t answer_taken_in() const { return answer_sent_ - std::min(answer_sent_, held()); }
  // When the answer must have been taken in: its limit from its first
  // write, and once that passed, as much again as what the client took in
  // takes at the least rate.
  Clock::time_point answer_deadline() const {
    const auto fixed = *answer_started_ + answer_limit_;
    if (Clock::now() < fixed || answer_rate_ == 0) return fixed;
    return fixed + std::chrono::milliseconds(answer_taken_in() * 1000 / answer_rate_);
  }

  const int fd_;
  const std::chrono::milliseconds read_timeout_;
  const std::chrono::milliseconds write_timeout_;
  const std::chrono::milliseconds answer_limit_;
  const std::size_t answer_rate_;
  std::optional<Clock::time_point> deadline_;
  std::optional<Pace> pace_;
  std::optional<Clock::time_point> answer_started_;
  // The bytes of the answer the socket took.
  std::uint64_t answer_sent_ = 0;
  std::size_t allowance_ = kMaxHeadBytes;
  bool missed_ = false;
  bool answer_cut_off_ = false;
  Clock::time_point last_arrival_ = Clock::now();
  // Bytes received that the server has not read yet, from `buffered_at_`.
  std::string buffered_;
  std::size_t buffered_at_ = 0;
  RangeFields range_fields_;
};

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

GuardedServer::GuardedServer(RequestLimits limits, std::size_t body_limit) : limits_(limits), body_limit_(body_limit) {
  set_socket_options(httplib::default_socket_options);
  const auto answer_refusal = [this](const httplib::Request& req, httplib::Response& res) {
    auto refused = refusal(req);
    if (refused) send_error(res, refused->status, refused->code, refused->message);
    return refused;
  };
  httplib::Server::set_pre_routing_handler([this, answer_refusal](const httplib::Request& req, httplib::Response& res) {
    if (answer_refusal(req, res)) return HandlerResponse::Handled;
    return pre_routing_ ? pre_routing_(req, res) : HandlerResponse::Unhandled;
  });
  httplib::Server::set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.get_header_value("Connection") == "close") t_answer_closes = true;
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

std::optional<GuardedServer::Refusal> GuardedServer::refusal(const httplib::Request& req) const {
  if (t_malformed_head) {
    return Refusal{400, "http_error", "the request's head has a folded line, or a NUL or CR within a field"};
  }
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
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  DeadlineStream strm(
      sock, std::chrono::duration_cast<milliseconds>(seconds(read_timeout_sec_) + microseconds(read_timeout_usec_)),
      std::chrono::duration_cast<milliseconds>(seconds(write_timeout_sec_) + microseconds(write_timeout_usec_)),
      limits_.answer, limits_.answer_rate);
  const milliseconds keep_alive = seconds(keep_alive_timeout_sec_);
  bool ok = false;
  for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
    // The next request of a kept-alive connection: wait for its first byte
    // (in short steps, so that a stopping server is not kept waiting).
    const auto idle_until = Clock::now() + keep_alive;
    bool ready = strm.has_buffered();
    while (!ready && svr_sock_ != INVALID_SOCKET && Clock::now() < idle_until) {
      ready =
          wait_ready(sock, POLLIN,
                     std::min(milliseconds(100), std::chrono::duration_cast<milliseconds>(idle_until - Clock::now())));
    }
    if (!ready || svr_sock_ == INVALID_SOCKET) break;
    const auto started = Clock::now();
    strm.begin_request(started + limits_.head);
    strm.read_head();
    t_malformed_head = strm.malformed_head();
    bool closed = false;
    bool parsed = false;
    bool refused = false;
    bool large = false;
    ok = process_request(strm, left == 1, closed, [&](httplib::Request& req) {
      parsed = true;
      for (const auto& field : strm.range_fields()) req.headers.emplace("Range", field);
      // A request with neither a length nor a transfer coding has no body
      // (RFC 9112, 6.3); the base server would read one until the client
      // closed the connection.
      if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
        req.set_header("Content-Length", "0");
      }
      refused = refusal(req).has_value();
      if (refused) {
        // Answered unread (by the routing's first step): the connection
        // ends, since the body would be read as the next request.
        req.set_header("Connection", "close");
        strm.begin_body(0, limits_.body_grace, limits_.body_rate);
        return;
      }
      const std::size_t length = *declared_length(req);
      strm.begin_body(length, limits_.body_grace, limits_.body_rate);
      const RouteLimit* route = route_of(req);
      if (!route || !route->reads_own_body) req.body.reserve(length);
      large = length >= (route && route->reads_own_body ? kGiveBackAfterStreamedBody : kGiveBackAfterBody);
    });
    t_malformed_head = false;
    const bool answer_closes = std::exchange(t_answer_closes, false);
    strm.end_request();
    if (large) platform::release_free_memory();
    // Refused before its body was read, by the limits or by its route (a
    // client cut off at its pace is not waited for again).
    if (refused || (parsed && strm.allowance() > 0 && !strm.missed_deadline())) {
      linger_after_refusal(sock, Clock::now() + limits_.body_grace, [this] { return svr_sock_ == INVALID_SOCKET; });
      break;
    }
    const bool slow = strm.last_arrival() - started > limits_.slow;
    if (!ok || closed || answer_closes || !parsed || strm.missed_deadline() || slow) break;
    if (!strm.wait_taken_in([this] { return svr_sock_ == INVALID_SOCKET; })) break;
  }
  if (strm.answer_cut_off()) {
    // What the kernel still holds of the answer is dropped, not sent on at
    // the slow client's pace.
    struct linger abort {};
    abort.l_onoff = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

WorkerPool::WorkerPool(std::size_t floor, std::size_t ceiling) : ceiling_(std::max(floor, ceiling)) {
  platform::MutexLock lock(mutex_);
  for (std::size_t i = 0; i < floor; ++i) start_thread();
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::start_thread() {
  threads_.emplace_back([this] { work(); });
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
    threads.swap(threads_);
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
      wake_.wait(mutex_, [this]() REQUIRES(mutex_) { return !jobs_.empty() || stopping_; });
      --idle_;
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace velmarix::local_service
