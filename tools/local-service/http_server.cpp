#include "local-service/http_server.hpp"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <deque>
#include <list>
#include <optional>
#include <thread>
#include <variant>

#include "local-service/byte_ranges.hpp"
#include "local-service/head_checks.hpp"
#include "local-service/http.hpp"
#include "platform/listen_socket.hpp"
#include "platform/memory.hpp"
#include "platform/mutex.hpp"

namespace velmarix::local_service {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace http_server_detail {

using Clock = std::chrono::steady_clock;

// What one read from a socket takes at most.
constexpr std::size_t kReadPiece = 16 * 1024;
// What one sendfile call sends at most, so that one fast reader of a large
// file does not keep the loop from the other connections.
constexpr std::size_t kSendPiece = 1u << 20;
// A body at least this large leaves what it took in the allocator's free
// lists of the worker that read it: handed back to the system after it.
constexpr std::size_t kGiveBackAfterBody = 1024 * 1024;
// While the kernel holds part of an answer its client has not acknowledged,
// the loop looks again after this long, doubling up to the last step: no
// event tells that a socket's queue emptied.
constexpr std::chrono::milliseconds kTakenInFirstStep{1};
constexpr std::chrono::milliseconds kTakenInLastStep{100};
// Out of open files, the accept waits this long before it tries again.
constexpr std::chrono::milliseconds kAcceptPause{20};
// A worker reading a body looks this often whether the server stops.
constexpr int kBodyPollMs = 100;

struct Refusal {
  int status;
  std::string code;
  std::string message;
};

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Bytes the kernel holds of what was written to `fd` that its peer has not
// acknowledged.
std::uint64_t unacknowledged(int fd) {
  int queued = 0;
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::uint64_t>(queued);
}

bool out_of_files(const boost::system::error_code& ec) {
  return ec == boost::system::errc::too_many_files_open || ec == boost::system::errc::too_many_files_open_in_system;
}

std::string reason_of(int status) {
  const auto reason = beast::http::obsolete_reason(static_cast<beast::http::status>(status));
  return reason.empty() ? "Unknown" : std::string(reason);
}

}  // namespace http_server_detail

using namespace http_server_detail;

struct HttpServer::FileBody {
  beast::file file;
};

namespace http_server_detail {

class ServedConnection;

// One request and its answer.
struct Exchange {
  httplib::Request req;
  httplib::Response res;
  const void* route = nullptr;
  std::uint64_t length = 0;
  bool expects_continue = false;
  bool keep_alive = true;
  bool head_only = false;
  // What the answer sends in place of res.body.
  std::shared_ptr<const std::string> shared;
  std::shared_ptr<HttpServer::FileBody> file;
  std::uint64_t file_offset = 0;
  std::uint64_t file_length = 0;
};

// The exchange whose route runs on this thread, and its connection.
thread_local Exchange* t_exchange = nullptr;
thread_local ServedConnection* t_connection = nullptr;

// A pool of workers for the routes: `floor` threads start with it; more,
// up to `ceiling`, once a job has waited kGrowAfter while no thread ended
// one (a route reading a body holds its worker while the body comes, one
// waiting for a slot of LargeBodies while another is made), ending once idle
// for a while. Short jobs, however many (a few hundred clients asking at
// once and again), are done by the threads there are, without starting
// more.
class RouteWorkers {
 public:
  RouteWorkers(std::size_t floor, std::size_t ceiling) : floor_(floor), ceiling_(std::max(floor, ceiling)) {}
  ~RouteWorkers() { shutdown(); }

  // Throws std::system_error when no thread starts.
  void start() {
    platform::MutexLock lock(mutex_);
    for (std::size_t i = 0; i < floor_; ++i) start_thread();
  }
  void enqueue(std::function<void()> job) {
    platform::MutexLock lock(mutex_);
    const auto now = Clock::now();
    jobs_.emplace_back(now, std::move(job));
    const auto last_done = Clock::time_point(Clock::duration(last_done_.load()));
    if (jobs_.size() > idle_ && threads_.size() < ceiling_ && now - jobs_.front().first >= kGrowAfter &&
        now - last_done >= kGrowAfter) {
      try {
        start_thread();
      } catch (const std::system_error&) {
        // The threads there are take the job.
      }
    }
    wake_.notify_one();
  }
  void shutdown() {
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
  std::size_t threads() {
    platform::MutexLock lock(mutex_);
    return threads_.size();
  }

 private:
  static constexpr std::chrono::seconds kIdleEnd{10};
  static constexpr std::chrono::milliseconds kGrowAfter{20};

  void start_thread() REQUIRES(mutex_) {
    for (auto& t : ended_) t.join();
    ended_.clear();
    std::thread thread([this] { work(); });
    const auto id = thread.get_id();
    threads_.emplace(id, std::move(thread));
  }
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        platform::MutexLock lock(mutex_);
        ++idle_;
        const bool woken =
            wake_.wait_for(mutex_, kIdleEnd, [this]() REQUIRES(mutex_) { return !jobs_.empty() || stopping_; });
        --idle_;
        if (!woken && threads_.size() > floor_) {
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
        job = std::move(jobs_.front().second);
        jobs_.pop_front();
      }
      job();
      last_done_.store(Clock::now().time_since_epoch().count());
    }
  }

  const std::size_t floor_;
  const std::size_t ceiling_;
  platform::Mutex mutex_;
  platform::CondVar wake_;
  // When a thread last ended a job.
  std::atomic<Clock::rep> last_done_{0};
  // Each with the moment it came.
  std::deque<std::pair<Clock::time_point, std::function<void()>>> jobs_ GUARDED_BY(mutex_);
  std::unordered_map<std::thread::id, std::thread> threads_ GUARDED_BY(mutex_);
  std::vector<std::thread> ended_ GUARDED_BY(mutex_);
  std::size_t idle_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
};

class ServedConnection;

}  // namespace http_server_detail

// One event loop and the thread that runs it. A connection belongs to one
// loop for its whole life, so its reads, writes and deadlines never run at
// once on two threads.
struct EventLoop {
  asio::io_context context{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep{context.get_executor()};
};

class HttpServer::Impl {
 public:
  Impl(HttpServer& server, RequestLimits limits, std::size_t workers, std::size_t loop_count)
      : server(server),
        limits(limits),
        loops(make_loops(loop_count)),
        acceptor(loops.front()->context),
        accept_pause(loops.front()->context),
        workers(workers, workers * 8) {}

  static std::vector<std::unique_ptr<EventLoop>> make_loops(std::size_t count) {
    std::vector<std::unique_ptr<EventLoop>> made;
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) made.push_back(std::make_unique<EventLoop>());
    return made;
  }

  // On the first loop: takes the next connection onto the next loop.
  void accept();
  void add(std::shared_ptr<ServedConnection> c) EXCLUDES(mutex);
  void ended(ServedConnection& c) EXCLUDES(mutex);
  // Ends the connection that has taken in least for longest.
  void end_stalest() EXCLUDES(mutex);
  void progress(ServedConnection& c) EXCLUDES(mutex);
  void stop_all() EXCLUDES(mutex);
  // Runs the loops, the first on the calling thread.
  std::expected<void, std::string> run();

  HttpServer& server;
  const RequestLimits limits;
  const std::vector<std::unique_ptr<EventLoop>> loops;
  tcp::acceptor acceptor;
  asio::steady_timer accept_pause;
  RouteWorkers workers;
  std::size_t most = 1024;
  std::atomic<bool> stopping{false};
  // Only on the first loop's thread.
  std::size_t next_loop = 0;
  platform::Mutex mutex;
  // By last progress, oldest first. A connection that is ended, or chosen
  // to end, is no longer in it.
  std::list<std::shared_ptr<ServedConnection>> by_progress GUARDED_BY(mutex);
  std::atomic<std::size_t> running_loops{0};
};

namespace http_server_detail {

class ServedConnection : public std::enable_shared_from_this<ServedConnection> {
 public:
  ServedConnection(HttpServer::Impl& server, asio::io_context& loop, tcp::socket socket)
      : server_(server), loop_(loop), limits_(server.limits), socket_(std::move(socket)), timer_(loop) {}

  asio::io_context& loop() { return loop_; }

  void start() {
    if (ended_) return;
    boost::system::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    platform::close_on_exec(socket_.native_handle());
    await_head();
  }

  // Ends the connection at once: its pending work ends with it.
  void end() {
    if (ended_) return;
    ended_ = true;
    sending_.store(false);
    server_.ended(*this);
    timer_.cancel();
    if (phase_ == Phase::handling) {
      // The worker may be reading its body: the socket goes once it is done.
      ::shutdown(socket_.native_handle(), SHUT_RDWR);
      return;
    }
    boost::system::error_code ec;
    socket_.close(ec);
  }

  // Resets the connection: what the kernel holds of the answer is dropped,
  // not sent on at a slow client's pace.
  void cut() {
    if (ended_) return;
    struct linger abort {};
    abort.l_onoff = 1;
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    end();
  }

  // Cuts the connection if it has sent nothing its client took in for
  // `stalled`, measured now: what the client took since the last write
  // counts, so a reader whose side acknowledges between writes stays.
  void cut_if_stalled(std::chrono::milliseconds stalled) {
    if (ended_ || !sending_.load()) return;
    note_taken_in();
    if (Clock::now() - *sending_since() >= stalled) cut();
  }

  // See ConnectionHandle::sending_since; read from any thread.
  std::optional<Clock::time_point> sending_since() const {
    if (!sending_.load()) return std::nullopt;
    return Clock::time_point(Clock::duration(progress_at_.load()));
  }

  // Its place in the server's list, while `listed`; guarded by the
  // server's mutex.
  std::list<std::shared_ptr<ServedConnection>>::iterator place;
  bool listed = false;
  bool ended() const { return ended_; }

 private:
  enum class Phase { head, body, handling, answering, taking_in, lingering };

  void arm(Clock::time_point at) {
    deadline_ = at;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->on_deadline();
    });
  }

  void on_deadline() {
    if (ended_) return;
    const auto now = Clock::now();
    if (now < deadline_) return arm(deadline_);
    switch (phase_) {
      case Phase::head:
        if (in_.empty() && unacknowledged(socket_.native_handle()) > 0) {
          // The idle wait has not begun: the client's side is still taking
          // in the answer, within the answer's limits.
          const auto due = answer_due(taken_in());
          if (now >= due) return cut();
          awaiting_ack_ = true;
          return arm(std::min(due, now + kTakenInLastStep));
        }
        if (std::exchange(awaiting_ack_, false)) return arm(now + limits_.idle);
        return end();
      case Phase::body:
      case Phase::lingering:
        return end();
      case Phase::answering:
      case Phase::taking_in: {
        const auto due = answer_due(taken_in());
        if (now >= due) return cut();
        if (phase_ == Phase::answering) return arm(due);
        return arm(std::min(due, now + step_));
      }
      case Phase::handling:
        return;
    }
  }

  // What the client has taken in of the answer being sent.
  std::uint64_t taken_in() {
    const std::uint64_t held = unacknowledged(socket_.native_handle());
    return sent_ > held ? sent_ - held : 0;
  }

  // When the answer must be taken in with `taken` of it in: within its
  // limit, or past it at its least rate.
  Clock::time_point answer_due(std::uint64_t taken) const {
    const auto at_rate = std::chrono::milliseconds(taken * 1000 / std::max<std::size_t>(limits_.answer_rate, 1));
    return answer_start_ + std::max(std::chrono::duration_cast<std::chrono::milliseconds>(limits_.answer), at_rate);
  }

  void note_taken_in() {
    const std::uint64_t taken = taken_in();
    if (taken > last_taken_) {
      last_taken_ = taken;
      progress_at_.store(Clock::now().time_since_epoch().count());
      server_.progress(*this);
    }
  }

  // The next request: parsed at once when its head is there, read otherwise.
  void await_head() {
    phase_ = Phase::head;
    if (!in_.empty() && head_end(in_)) return on_head();
    arm(in_.empty() ? Clock::now() + limits_.idle : head_start_ + limits_.head);
    read_more_head();
  }

  void read_more_head() {
    if (!in_.empty()) return read_some_head();
    // An idle connection holds no buffer while it waits.
    std::string().swap(in_);
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->ended_) return self->end();
      // A client that asks again before its side has acknowledged the
      // answer (it pipelines, and may read none) is read once it has.
      if (unacknowledged(self->socket_.native_handle()) > 0) {
        self->step_ = kTakenInFirstStep;
        return self->await_taken_in();
      }
      self->read_some_head();
    });
  }

  void read_some_head() {
    const std::size_t had = in_.size();
    in_.resize(had + kReadPiece);
    socket_.async_read_some(asio::buffer(in_.data() + had, kReadPiece),
                            [self = shared_from_this(), had](const boost::system::error_code& ec, std::size_t n) {
      self->in_.resize(had + n);
      if (ec || self->ended_) return self->end();
      if (had == 0 && n > 0) {
        self->head_start_ = Clock::now();
        self->arm(self->head_start_ + self->limits_.head);
      }
      if (head_end(self->in_, had)) return self->on_head();
      if (self->in_.size() > kMaxHeadBytes) {
        return self->refuse({431, "http_error", "the request's head is larger than its limit"});
      }
      self->read_some_head();
    });
  }

  void on_head() {
    timer_.cancel();
    server_.progress(*this);
    const std::size_t end = *head_end(in_);
    if (end > kMaxHeadBytes) return refuse({431, "http_error", "the request's head is larger than its limit"});
    auto read = read_head(std::string_view(in_).substr(0, end));
    in_.erase(0, end);
    // A long head's room goes with it; a kept-alive connection keeps little.
    if (in_.capacity() > 4 * kReadPiece) in_.shrink_to_fit();
    if (auto* bad = std::get_if<MalformedHead>(&read)) return refuse({400, "http_error", bad->reason});
    auto& head = std::get<RequestHead>(read);
    exchange_ = std::make_unique<Exchange>();
    auto& req = exchange_->req;
    req.method = std::move(head.method);
    req.target = std::move(head.target);
    req.version = head.minor_version == 1 ? "HTTP/1.1" : "HTTP/1.0";
    for (auto& [name, value] : head.fields) req.headers.emplace(std::move(name), std::move(value));
    const std::size_t query = req.target.find('?');
    req.path = httplib::detail::decode_url(req.target.substr(0, query), false);
    if (query != std::string::npos) httplib::detail::parse_query_text(req.target.substr(query + 1), req.params);
    boost::system::error_code ec;
    const auto remote = socket_.remote_endpoint(ec);
    if (!ec) {
      req.remote_addr = remote.address().to_string();
      req.remote_port = remote.port();
    }
    const std::string connection = req.get_header_value("Connection");
    exchange_->keep_alive = head.minor_version == 1 ? !equals_ignoring_ascii_case(connection, "close")
                                                    : equals_ignoring_ascii_case(connection, "keep-alive");
    exchange_->head_only = req.method == "HEAD";
    const HttpServer::Route* route = route_of(req);
    exchange_->route = route;
    if (auto refused = refusal(req, route)) return refuse(std::move(*refused));
    if (!req.has_header("Content-Length")) req.set_header("Content-Length", "0");
    exchange_->length = *number(req.get_header_value("Content-Length"));
    exchange_->expects_continue = equals_ignoring_ascii_case(req.get_header_value("Expect"), "100-continue");
    body_start_ = Clock::now();
    // Its route reads the body as it decides, on its worker: it may answer
    // from the head alone, which its client may wait for before it sends.
    if (route && route->body_handler) return dispatch();
    exchange_->req.body.reserve(exchange_->length);
    if (exchange_->expects_continue && exchange_->length > 0) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      phase_ = Phase::body;
      arm(body_start_ + limits_.body_grace);
      return asio::async_write(socket_, asio::buffer(kContinue),
                               [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
        if (ec || self->ended_) return self->end();
        self->read_body();
      });
    }
    read_body();
  }

  const HttpServer::Route* route_of(httplib::Request& req) const {
    const std::string& method = req.method == "HEAD" ? std::string("GET") : req.method;
    for (const auto& route : server_.server.routes_) {
      if (route.method == method && std::regex_match(req.path, req.matches, route.pattern)) return &route;
    }
    return nullptr;
  }

  std::optional<Refusal> refusal(const httplib::Request& req, const HttpServer::Route* route) const {
    const std::size_t count = req.get_header_value_count("Content-Length");
    for (std::size_t i = 1; i < count; ++i) {
      if (req.get_header_value("Content-Length", i) != req.get_header_value("Content-Length", 0)) {
        return Refusal{400, "http_error", "the request has Content-Length fields that disagree"};
      }
    }
    if (req.has_header("Transfer-Encoding")) {
      return Refusal{411, "length_required", "the request body must be sent with its length (Content-Length)"};
    }
    const std::string encoding = req.get_header_value("Content-Encoding");
    if (!encoding.empty() && encoding != "identity") {
      return Refusal{415, "unsupported_encoding", "the request body must be sent as it is, not encoded"};
    }
    if (!req.has_header("Content-Length")) return std::nullopt;
    const auto length = number(req.get_header_value("Content-Length"));
    if (!length) return Refusal{400, "http_error", "the request's Content-Length is not a number"};
    const std::size_t limit = route && route->body_limit > 0 ? route->body_limit : server_.server.body_limit_;
    if (*length > limit) {
      return Refusal{413, "payload_too_large", "the request body is larger than " + std::to_string(limit) + " bytes"};
    }
    return std::nullopt;
  }

  // The body's time: its grace and what its bytes take at its pace.
  Clock::time_point body_due(std::uint64_t received) const {
    return body_start_ + limits_.body_grace +
           std::chrono::milliseconds(received * 1000 / std::max<std::size_t>(limits_.body_rate, 1));
  }

  void read_body() {
    auto& body = exchange_->req.body;
    const std::uint64_t want = exchange_->length - body.size();
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(want, in_.size()));
    body.append(in_, 0, take);
    in_.erase(0, take);
    if (body.size() == exchange_->length) {
      // A form's fields are the request's parameters, as its query's are.
      if (exchange_->req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
        httplib::detail::parse_query_text(body, exchange_->req.params);
      }
      return dispatch();
    }
    phase_ = Phase::body;
    arm(body_due(body.size()));
    const std::size_t had = body.size();
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(exchange_->length - had, 256 * 1024));
    body.resize(had + piece);
    socket_.async_read_some(asio::buffer(body.data() + had, piece),
                            [self = shared_from_this(), had](const boost::system::error_code& ec, std::size_t n) {
      self->exchange_->req.body.resize(had + n);
      if (ec || self->ended_) return self->end();
      self->read_body();
    });
  }

  // Answers a request that may not be read, and ends the connection.
  void refuse(Refusal refused) {
    if (!exchange_) exchange_ = std::make_unique<Exchange>();
    exchange_->route = nullptr;
    exchange_->keep_alive = false;
    exchange_->head_only = false;
    send_error(exchange_->res, refused.status, refused.code, refused.message);
    write_answer();
  }

  void dispatch() {
    timer_.cancel();
    if (const auto* route = static_cast<const HttpServer::Route*>(exchange_->route); route && route->on_loop) {
      handle();
      return write_answer();
    }
    phase_ = Phase::handling;
    server_.workers.enqueue([self = shared_from_this()] {
      self->handle();
      asio::post(self->loop_, [self] {
        if (self->ended_) {
          boost::system::error_code ec;
          self->socket_.close(ec);
          return;
        }
        self->write_answer();
      });
    });
  }

  // On a worker: the route, and what the server adds to its answer.
  void handle() {
    auto& x = *exchange_;
    auto& req = x.req;
    auto& res = x.res;
    auto* route = static_cast<const HttpServer::Route*>(x.route);
    HttpServer& server = server_.server;
    t_exchange = &x;
    t_connection = this;
    bool body_read = !route || !route->body_handler || x.length == 0;
    try {
      if (server.pre_routing_ && server.pre_routing_(req, res)) {
      } else if (!route) {
        res.status = 404;
      } else if (route->body_handler) {
        const HttpServer::BodyReader read = [&](const std::function<bool(const char*, std::size_t)>& receive) {
          if (req.is_multipart_form_data()) return false;
          body_read = receive_body(receive);
          return body_read;
        };
        route->body_handler(req, res, read);
      } else {
        route->handler(req, res);
      }
    } catch (...) {
      res = httplib::Response();
      x.shared.reset();
      x.file.reset();
      send_internal(res, "a handler failed");
    }
    t_exchange = nullptr;
    t_connection = nullptr;
    if (res.status == -1) res.status = 200;
    if (res.status >= 400 && res.body.empty() && !x.shared && !x.file && server.error_handler_) {
      server.error_handler_(req, res);
    }
    // The unread rest of the body would be read as the next request.
    if (!body_read) x.keep_alive = false;
    if (x.length >= kGiveBackAfterBody) {
      req.body = std::string();
      platform::release_free_memory();
    }
  }

  // On a worker: the body of a BodyHandler's request, from what came with
  // its head, then from the socket, at its pace.
  bool receive_body(const std::function<bool(const char*, std::size_t)>& receive) {
    auto& x = *exchange_;
    if (x.expects_continue && in_.empty()) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      (void)::send(socket_.native_handle(), kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
    }
    x.expects_continue = false;
    std::uint64_t received = 0;
    const auto take = [&](const char* data, std::size_t size) {
      received += size;
      return receive(data, size);
    };
    if (!in_.empty()) {
      const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(in_.size(), x.length));
      const bool taken = take(in_.data(), size);
      in_.erase(0, size);
      if (!taken) return false;
    }
    std::array<char, 64 * 1024> piece;
    const int fd = socket_.native_handle();
    while (received < x.length) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(body_due(received) - Clock::now());
      if (left.count() <= 0 || server_.stopping.load()) return false;
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), kBodyPollMs)));
      if (ready < 0 && errno != EINTR) return false;
      if (ready <= 0) continue;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), x.length - received));
      const ssize_t n = ::recv(fd, piece.data(), want, MSG_DONTWAIT);
      if (n == 0) return false;
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return false;
      }
      if (!take(piece.data(), static_cast<std::size_t>(n))) return false;
    }
    return true;
  }

  void write_answer() {
    auto& x = *exchange_;
    auto& res = x.res;
    for (const auto& [name, value] : server_.server.default_headers_) {
      if (!res.has_header(name)) res.headers.emplace(name, value);
    }
    if (equals_ignoring_ascii_case(res.get_header_value("Connection"), "close")) x.keep_alive = false;
    if (server_.stopping.load()) x.keep_alive = false;
    std::uint64_t length = x.file ? x.file_length : x.shared ? x.shared->size() : res.body.size();
    head_.clear();
    head_ += "HTTP/1.1 " + std::to_string(res.status) + " " + reason_of(res.status) + "\r\n";
    for (const auto& [name, value] : res.headers) {
      if (equals_ignoring_ascii_case(name, "content-length") || equals_ignoring_ascii_case(name, "connection")) {
        continue;
      }
      head_ += name + ": " + value + "\r\n";
    }
    const bool bodiless = res.status == 204 || res.status == 304 || res.status < 200;
    if (!bodiless) head_ += "Content-Length: " + std::to_string(length) + "\r\n";
    head_ += x.keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (x.head_only || bodiless) {
      length = 0;
      x.file.reset();
      x.shared.reset();
      res.body.clear();
    }
    phase_ = Phase::answering;
    answer_start_ = Clock::now();
    progress_at_.store(answer_start_.time_since_epoch().count());
    sending_.store(true);
    sent_ = 0;
    last_taken_ = 0;
    file_sent_ = 0;
    const std::string_view body = x.shared ? std::string_view(*x.shared) : std::string_view(res.body);
    pieces_ = {asio::const_buffer(head_.data(), head_.size()),
               asio::const_buffer(x.file ? nullptr : body.data(), x.file ? 0 : body.size())};
    arm(answer_due(0));
    write_pieces();
  }

  void write_pieces() {
    while (!pieces_.empty() && pieces_.front().size() == 0) pieces_.erase(pieces_.begin());
    if (pieces_.empty()) return exchange_->file ? send_file_piece() : answered();
    socket_.async_write_some(pieces_, [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
      if (ec || self->ended_) return self->end();
      self->sent_ += n;
      self->note_taken_in();
      for (auto& piece : self->pieces_) {
        const std::size_t used = std::min(n, piece.size());
        piece += used;
        n -= used;
      }
      self->write_pieces();
    });
  }

  // Sends the file body as far as the socket takes it, then waits for room.
  void send_file_piece() {
    auto& x = *exchange_;
    const int fd = socket_.native_handle();
    boost::system::error_code ec;
    socket_.native_non_blocking(true, ec);
    for (std::size_t turn = 0; file_sent_ < x.file_length && turn < 4; ++turn) {
      off_t offset = static_cast<off_t>(x.file_offset + file_sent_);
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(x.file_length - file_sent_, kSendPiece));
      const ssize_t n = ::sendfile(fd, x.file->file.native_handle(), &offset, want);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return socket_.async_wait(tcp::socket::wait_write,
                                  [self = shared_from_this()](const boost::system::error_code& ec) {
          if (ec || self->ended_) return self->end();
          self->send_file_piece();
        });
      }
      if (n < 0 && errno == EINTR) continue;
      // A file cut shorter meanwhile ends the answer short, and with it the
      // connection: the client sees it was not all.
      if (n <= 0) return cut();
      file_sent_ += static_cast<std::uint64_t>(n);
      sent_ += static_cast<std::uint64_t>(n);
      note_taken_in();
    }
    if (file_sent_ < x.file_length) {
      return asio::post(loop_, [self = shared_from_this()] {
        if (!self->ended_) self->send_file_piece();
      });
    }
    answered();
  }

  // The kernel has the whole answer.
  void answered() {
    const bool keep_alive = exchange_->keep_alive;
    sending_.store(false);
    exchange_.reset();
    if (!keep_alive) return linger();
    note_taken_in();
    // A request that came with or behind the answer's is read once the
    // client's side has acknowledged the answer; otherwise the wait for the
    // next one begins (and with it the idle wait, once acknowledged).
    if (!in_.empty()) {
      step_ = kTakenInFirstStep;
      return await_taken_in();
    }
    phase_ = Phase::head;
    awaiting_ack_ = false;
    arm(Clock::now() + limits_.idle);
    read_more_head();
  }

  // The next request is read once the client has taken the answer in.
  void await_taken_in() {
    note_taken_in();
    if (unacknowledged(socket_.native_handle()) == 0) {
      head_start_ = Clock::now();
      return await_head();
    }
    phase_ = Phase::taking_in;
    const auto now = Clock::now();
    const auto due = answer_due(last_taken_);
    if (now >= due) return cut();
    deadline_ = std::min(due, now + step_);
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->ended_) return;
      self->step_ = std::min(self->step_ * 2, kTakenInLastStep);
      self->await_taken_in();
    });
  }

  // Takes in and drops what the client still sends, for a moment, before
  // the connection closes: closing with unread bytes resets the connection,
  // and the reset may reach a client before the answer it sends its body
  // ahead of.
  void linger() {
    phase_ = Phase::lingering;
    ::shutdown(socket_.native_handle(), SHUT_WR);
    arm(Clock::now() + limits_.body_grace);
    drain();
  }

  void drain() {
    in_.resize(kReadPiece);
    socket_.async_read_some(asio::buffer(in_.data(), kReadPiece),
                            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
      if (ec || self->ended_) return self->end();
      self->drain();
    });
  }

  HttpServer::Impl& server_;
  asio::io_context& loop_;
  const RequestLimits& limits_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  Clock::time_point deadline_;
  Phase phase_ = Phase::head;
  bool ended_ = false;
  // What came and is not yet read as a request or a body.
  std::string in_;
  Clock::time_point head_start_;
  Clock::time_point body_start_;
  std::unique_ptr<Exchange> exchange_;
  std::string head_;
  std::vector<asio::const_buffer> pieces_;
  Clock::time_point answer_start_;
  std::uint64_t sent_ = 0;
  std::uint64_t file_sent_ = 0;
  std::uint64_t last_taken_ = 0;
  std::chrono::milliseconds step_ = kTakenInFirstStep;
  // The idle wait's deadline passed while the client's side still took in
  // the answer: the wait begins once it has.
  bool awaiting_ack_ = false;
  // Whether an answer is being written, and when it last made progress
  // (begun, or taken in further): written on the loop, read by any thread
  // through a ConnectionHandle.
  std::atomic<bool> sending_{false};
  std::atomic<Clock::rep> progress_at_{0};
};

}  // namespace http_server_detail

void HttpServer::Impl::accept() {
  auto& loop = loops[next_loop]->context;
  next_loop = (next_loop + 1) % loops.size();
  acceptor.async_accept(loop, [this, &loop](const boost::system::error_code& ec, tcp::socket socket) {
    if (stopping.load() || !acceptor.is_open()) return;
    if (ec) {
      // Out of open files (or another fault of the moment): the accept
      // waits instead of spinning, and a connection that takes nothing
      // makes room.
      if (out_of_files(ec)) end_stalest();
      accept_pause.expires_after(kAcceptPause);
      accept_pause.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) accept();
      });
      return;
    }
    add(std::make_shared<ServedConnection>(*this, loop, std::move(socket)));
    accept();
  });
}

void HttpServer::Impl::add(std::shared_ptr<ServedConnection> c) {
  std::shared_ptr<ServedConnection> stalest;
  {
    platform::MutexLock lock(mutex);
    if (by_progress.size() >= most) {
      stalest = by_progress.front();
      stalest->listed = false;
      by_progress.pop_front();
    }
    by_progress.push_back(c);
    c->place = std::prev(by_progress.end());
    c->listed = true;
    server.connections_.store(by_progress.size());
  }
  if (stalest) asio::post(stalest->loop(), [stalest] { stalest->cut(); });
  asio::post(c->loop(), [c] { c->start(); });
}

void HttpServer::Impl::ended(ServedConnection& c) {
  platform::MutexLock lock(mutex);
  if (!std::exchange(c.listed, false)) return;
  by_progress.erase(c.place);
  server.connections_.store(by_progress.size());
}

void HttpServer::Impl::end_stalest() {
  std::shared_ptr<ServedConnection> stalest;
  {
    platform::MutexLock lock(mutex);
    if (by_progress.empty()) return;
    stalest = by_progress.front();
    stalest->listed = false;
    by_progress.pop_front();
    server.connections_.store(by_progress.size());
  }
  asio::post(stalest->loop(), [stalest] { stalest->cut(); });
}

void HttpServer::Impl::progress(ServedConnection& c) {
  platform::MutexLock lock(mutex);
  if (!c.listed) return;
  by_progress.splice(by_progress.end(), by_progress, c.place);
}

void HttpServer::Impl::stop_all() {
  stopping.store(true);
  boost::system::error_code ec;
  acceptor.close(ec);
  accept_pause.cancel();
  std::list<std::shared_ptr<ServedConnection>> all;
  {
    platform::MutexLock lock(mutex);
    for (auto& c : by_progress) c->listed = false;
    all.swap(by_progress);
    server.connections_.store(0);
  }
  for (auto& c : all) asio::post(c->loop(), [c] { c->end(); });
  for (auto& loop : loops) loop->keep.reset();
}

std::expected<void, std::string> HttpServer::Impl::run() {
  std::optional<std::string> failure;
  platform::Mutex failure_mutex;
  const auto run_loop = [&](EventLoop& loop) {
    try {
      loop.context.run();
    } catch (const std::exception& e) {
      {
        platform::MutexLock lock(failure_mutex);
        if (!failure) failure = std::string("the event loop failed: ") + e.what();
      }
      stopping.store(true);
      for (auto& other : loops) other->context.stop();
    }
  };
  std::vector<std::thread> threads;
  try {
    for (std::size_t i = 1; i < loops.size(); ++i) threads.emplace_back([&, i] { run_loop(*loops[i]); });
  } catch (const std::system_error& e) {
    stopping.store(true);
    for (auto& loop : loops) loop->context.stop();
    for (auto& t : threads) t.join();
    return std::unexpected(std::string("cannot start the event loop: ") + e.what());
  }
  running_loops.store(loops.size());
  server.serving_.store(true);
  run_loop(*loops.front());
  server.serving_.store(false);
  for (auto& t : threads) t.join();
  running_loops.store(0);
  if (failure) return std::unexpected(*failure);
  return {};
}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::create(RequestLimits limits, std::size_t body_limit,
                                                                           const std::string& host, std::uint16_t port,
                                                                           std::size_t workers, std::size_t loops) {
  std::unique_ptr<HttpServer> server(new HttpServer());
  server->body_limit_ = body_limit;
  // The loop's poll, its wake and its timers are descriptors, as the
  // listening socket is: a process that has none left is told so plainly,
  // before anything is made of them.
  if (const int probe = platform::new_socket(AF_INET, SOCK_STREAM, 0); probe < 0) {
    return std::unexpected(std::string("cannot start the event loop: ") + std::strerror(errno));
  } else {
    ::close(probe);
  }
  try {
    server->impl_ = std::make_unique<Impl>(*server, limits, workers, loops);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("cannot start the event loop: ") + e.what());
  }
  auto& acceptor = server->impl_->acceptor;
  boost::system::error_code ec;
  tcp::endpoint endpoint;
  const auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec) return std::unexpected("cannot listen on " + host + ": not an address (" + ec.message() + ")");
  endpoint = tcp::endpoint(address, port);
  const auto failed = [&](std::string_view step) {
    return std::unexpected("cannot listen on " + host + ":" + std::to_string(port) + " (" + std::string(step) + ": " +
                           ec.message() + ")");
  };
  if (acceptor.open(endpoint.protocol(), ec)) return failed("socket");
  platform::close_on_exec(acceptor.native_handle());
  platform::allow_address_reuse(acceptor.native_handle());
  if (acceptor.bind(endpoint, ec)) return failed("bind");
  // A burst of connections waits in the backlog for the accept loop.
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) return failed("listen");
  server->port_ = acceptor.local_endpoint(ec).port();
  return server;
}

HttpServer::~HttpServer() {
  stop();
  if (impl_) impl_->workers.shutdown();
}

HttpServer& HttpServer::add(std::string method, const std::string& pattern, Handler handler, BodyHandler body_handler,
                            std::size_t body_limit) {
  routes_.push_back({std::move(method), std::regex(pattern), std::move(handler), std::move(body_handler), body_limit});
  return *this;
}

HttpServer& HttpServer::Get(const std::string& pattern, Handler handler) {
  return add("GET", pattern, std::move(handler), {}, 0);
}
HttpServer& HttpServer::Get(const std::string& pattern, OnLoop, Handler handler) {
  add("GET", pattern, std::move(handler), {}, 0);
  routes_.back().on_loop = true;
  return *this;
}
HttpServer& HttpServer::Delete(const std::string& pattern, Handler handler) {
  return add("DELETE", pattern, std::move(handler), {}, 0);
}
HttpServer& HttpServer::Post(const std::string& pattern, Handler handler) {
  return add("POST", pattern, std::move(handler), {}, 0);
}
HttpServer& HttpServer::Put(const std::string& pattern, Handler handler) {
  return add("PUT", pattern, std::move(handler), {}, 0);
}
HttpServer& HttpServer::Patch(const std::string& pattern, Handler handler) {
  return add("PATCH", pattern, std::move(handler), {}, 0);
}
HttpServer& HttpServer::Post(const std::string& pattern, std::size_t body_limit, Handler handler) {
  return add("POST", pattern, std::move(handler), {}, body_limit);
}
HttpServer& HttpServer::Put(const std::string& pattern, std::size_t body_limit, Handler handler) {
  return add("PUT", pattern, std::move(handler), {}, body_limit);
}
HttpServer& HttpServer::Patch(const std::string& pattern, std::size_t body_limit, Handler handler) {
  return add("PATCH", pattern, std::move(handler), {}, body_limit);
}
HttpServer& HttpServer::Post(const std::string& pattern, std::size_t body_limit, BodyHandler handler) {
  return add("POST", pattern, {}, std::move(handler), body_limit);
}
HttpServer& HttpServer::Put(const std::string& pattern, std::size_t body_limit, BodyHandler handler) {
  return add("PUT", pattern, {}, std::move(handler), body_limit);
}

HttpServer& HttpServer::set_pre_routing_handler(PreRouting handler) {
  pre_routing_ = std::move(handler);
  return *this;
}
HttpServer& HttpServer::set_error_handler(ErrorHandler handler) {
  error_handler_ = std::move(handler);
  return *this;
}
HttpServer& HttpServer::set_default_headers(httplib::Headers headers) {
  default_headers_ = std::move(headers);
  return *this;
}
HttpServer& HttpServer::limit_connections(std::size_t most) {
  impl_->most = std::max<std::size_t>(most, 1);
  return *this;
}

std::expected<void, std::string> HttpServer::serve() {
  auto& impl = *impl_;
  if (impl.stopping.load()) return {};
  try {
    impl.workers.start();
  } catch (const std::exception& e) {
    impl.stopping.store(true);
    impl.workers.shutdown();
    return std::unexpected(std::string("cannot start the workers: ") + e.what());
  }
  asio::post(impl.loops.front()->context, [&impl] { impl.accept(); });
  auto ran = impl.run();
  if (!ran) impl.stopping.store(true);
  impl.workers.shutdown();
  return ran;
}

void HttpServer::wait_until_serving() {
  while (!serving_.load() && !impl_->stopping.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpServer::stop() {
  if (!impl_ || impl_->stopping.exchange(true)) return;
  asio::post(impl_->loops.front()->context, [impl = impl_.get()] { impl->stop_all(); });
}

std::size_t HttpServer::threads() const { return impl_->running_loops.load() + impl_->workers.threads(); }

void send_file(const httplib::Request& req, httplib::Response& res, const std::filesystem::path& path,
               const std::string& content_type, std::string_view missing) {
  std::error_code ec;
  // A named pipe or a device would keep the opening waiting: only a plain
  // file is opened.
  const auto status = std::filesystem::status(path, ec);
  // A path too long for the system names no file there is.
  const bool none = ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
                    ec == std::errc::filename_too_long;
  if (ec && !none) return send_internal(res, "cannot read " + path.string() + ": " + ec.message());
  if (ec || !std::filesystem::is_regular_file(status)) return send_error(res, 404, "not_found", missing);
  auto body = std::make_shared<HttpServer::FileBody>();
  boost::system::error_code opened;
  body->file.open(path.c_str(), beast::file_mode::scan, opened);
  if (opened == boost::system::errc::no_such_file_or_directory) return send_error(res, 404, "not_found", missing);
  if (out_of_files(opened)) {
    std::fprintf(stderr, "velmarix-local-service: cannot open %s: %s\n", path.string().c_str(),
                 opened.message().c_str());
    res.set_header("Retry-After", "1");
    res.set_header("Connection", "close");
    return send_error(res, 503, "service_busy", "the service has as many files open as it may: try again");
  }
  if (opened) return send_internal(res, "cannot read " + path.string() + ": " + opened.message());
  const std::uint64_t size = body->file.size(opened);
  if (opened) return send_internal(res, "cannot read " + path.string() + ": " + opened.message());

  // A client that holds a validator of an earlier answer sends If-Range;
  // these answers carry none, so its validator cannot match and the whole
  // file is what it gets.
  const RangeAnswer range =
      req.has_header("If-Range") ? RangeAnswer{WholeFile{}} : answer_range(req.get_header_value("Range"), size);
  res.set_header("Accept-Ranges", "bytes");
  if (std::holds_alternative<Unsatisfiable>(range)) {
    send_error(res, 416, "range_not_satisfiable", "the file has no byte in the range asked for");
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  ByteRange part{0, size == 0 ? 0 : size - 1};
  res.status = 200;
  if (const auto* asked = std::get_if<ByteRange>(&range)) {
    part = *asked;
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(part.first) + "-" + std::to_string(part.last) + "/" +
                                        std::to_string(size));
  }
  const std::uint64_t length = size == 0 ? 0 : part.last - part.first + 1;
  res.set_content("", content_type);
  if (length == 0 || !t_exchange || &t_exchange->res != &res) return;
  t_exchange->file = std::move(body);
  t_exchange->file_offset = part.first;
  t_exchange->file_length = length;
}

ConnectionHandle HttpServer::current_connection() {
  if (!t_connection) return {};
  return ConnectionHandle(t_connection->weak_from_this());
}

std::optional<std::chrono::steady_clock::time_point> ConnectionHandle::sending_since() const {
  // The connection, if this is its last owner, goes with `c` on this thread:
  // it touches its loop only through calls the loop takes from any thread.
  const auto c = connection_.lock();
  if (!c) return std::nullopt;
  return c->sending_since();
}

void ConnectionHandle::cut_if_stalled(std::chrono::milliseconds stalled) const {
  auto c = connection_.lock();
  if (!c) return;
  auto& loop = c->loop();
  asio::post(loop, [c = std::move(c), stalled] { c->cut_if_stalled(stalled); });
}

void HttpServer::answer_shared(httplib::Response& res, std::shared_ptr<const std::string> body,
                               const std::string& content_type) {
  res.set_header("Content-Type", content_type);
  res.body.clear();
  if (!t_exchange || &t_exchange->res != &res) {
    res.body = *body;
    return;
  }
  t_exchange->shared = std::move(body);
}

}  // namespace velmarix::local_service
