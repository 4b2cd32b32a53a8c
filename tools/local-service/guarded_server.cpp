#include "local-service/guarded_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

namespace velmarix::local_service {
namespace {

using Clock = std::chrono::steady_clock;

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
// buffer (the server reads a request's head a byte at a time) and, while a
// head is due, a deadline on every read.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int fd, std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout)
      : fd_(fd), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

  void set_deadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }
  bool has_buffered() const { return begin_ < end_; }
  // Whether a read gave up at the deadline: the connection is closed then.
  bool missed_deadline() const { return missed_; }
  // When the last bytes arrived from the client.
  Clock::time_point last_arrival() const { return last_arrival_; }

  bool is_readable() const override { return has_buffered() || wait_ready(fd_, POLLIN, read_limit()); }
  bool is_writable() const override { return wait_ready(fd_, POLLOUT, write_timeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (!has_buffered()) {
      if (!wait_ready(fd_, POLLIN, read_limit())) {
        if (deadline_ && Clock::now() >= *deadline_) missed_ = true;
        return -1;
      }
      ssize_t n;
      do {
        n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      last_arrival_ = Clock::now();
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, end_ - begin_);
    std::copy_n(buffer_.data() + begin_, n, ptr);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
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
  std::chrono::milliseconds read_limit() const {
    if (!deadline_) return read_timeout_;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), read_timeout_);
  }

  const int fd_;
  const std::chrono::milliseconds read_timeout_;
  const std::chrono::milliseconds write_timeout_;
  std::optional<Clock::time_point> deadline_;
  bool missed_ = false;
  Clock::time_point last_arrival_ = Clock::now();
  std::array<char, 4096> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace

bool GuardedServer::process_and_close_socket(socket_t sock) {
  const int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  DeadlineStream strm(
      sock, std::chrono::duration_cast<milliseconds>(seconds(read_timeout_sec_) + microseconds(read_timeout_usec_)),
      std::chrono::duration_cast<milliseconds>(seconds(write_timeout_sec_) + microseconds(write_timeout_usec_)));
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
    strm.set_deadline(started + limits_.head);
    bool closed = false;
    bool parsed = false;
    ok = process_request(strm, left == 1, closed, [&](httplib::Request&) {
      // The head is read; the body, which the base server reads next, is
      // due with the whole request.
      parsed = true;
      strm.set_deadline(started + limits_.whole);
    });
    strm.set_deadline(std::nullopt);
    const bool slow = strm.last_arrival() - started > limits_.slow;
    if (!ok || closed || !parsed || strm.missed_deadline() || slow) break;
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
