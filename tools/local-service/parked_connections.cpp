#include "local-service/parked_connections.hpp"

#include <linux/sockios.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "local-service/request_head.hpp"

namespace velmarix::local_service {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kFirstStep{10};
constexpr milliseconds kLongestStep{250};

// Ends a connection; one that missed its answer's deadline drops what the
// kernel still holds of the answer instead of sending it on at its pace.
void close_connection(int fd, bool drop_unsent) {
  if (drop_unsent) {
    struct linger abort {};
    abort.l_onoff = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace

Clock::time_point OwedAnswer::deadline(std::uint64_t held) const {
  const auto fixed = started + limit;
  if (Clock::now() < fixed || rate == 0) return fixed;
  const std::uint64_t taken_in = sent - std::min(sent, held);
  return fixed + milliseconds(taken_in * 1000 / rate);
}

std::uint64_t unacknowledged_bytes(int fd) {
  int held = 0;
  if (::ioctl(fd, SIOCOUTQ, &held) != 0 || held < 0) held = 0;
  return static_cast<std::uint64_t>(held);
}

ParkedConnections::ParkedConnections(Resume resume)
    : resume_(std::move(resume)),
      poll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = wake_;
  ::epoll_ctl(poll_, EPOLL_CTL_ADD, wake_, &e);
  thread_ = std::thread([this] { watch(); });
}

ParkedConnections::~ParkedConnections() {
  stop();
  ::close(wake_);
  ::close(poll_);
}

bool ParkedConnections::park(ParkedConnection& connection) {
  {
    platform::MutexLock lock(mutex_);
    if (stopping_) return false;
    arrived_.push_back(std::move(connection));
  }
  const std::uint64_t one = 1;
  (void)::write(wake_, &one, sizeof one);
  return true;
}

void ParkedConnections::stop() {
  {
    platform::MutexLock lock(mutex_);
    stopping_ = true;
  }
  const std::uint64_t one = 1;
  (void)::write(wake_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

bool ParkedConnections::look(Watched& w, Clock::time_point now) {
  ParkedConnection& c = w.connection;
  if (!c.owed) {
    // Idle past its time, or its head past its limit.
    close_connection(c.fd, false);
    return false;
  }
  const std::uint64_t held = unacknowledged_bytes(c.fd);
  if (held == 0) {
    // Taken in: what the answer held is let go, and its idle time begins.
    c.owed.reset();
    c.holds.reset();
    w.due = now + c.idle;
    return true;
  }
  const auto deadline = c.owed->deadline(held);
  if (now >= deadline) {
    close_connection(c.fd, true);
    return false;
  }
  w.step = std::min(w.step * 2, kLongestStep);
  w.due = std::min(now + w.step, deadline);
  return true;
}

ParkedConnections::Arrival ParkedConnections::take_in(Watched& w, Clock::time_point now) {
  ParkedConnection& c = w.connection;
  bool ended = false;
  std::array<char, 4096> piece;
  while (c.head.size() < kMaxHeadBytes) {
    const ssize_t n = ::recv(c.fd, piece.data(), std::min(piece.size(), kMaxHeadBytes - c.head.size()), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
    c.head.append(piece.data(), static_cast<std::size_t>(n));
  }
  if (c.head.empty()) return ended ? Arrival::none : Arrival::more;
  if (!c.head_began) {
    // Its client has moved on: what the answer held is let go, and the
    // head's limit runs.
    c.head_began = now;
    c.owed.reset();
    c.holds.reset();
    w.due = now + c.head_limit;
  }
  if (ended || c.head.size() >= kMaxHeadBytes || head_end(c.head, 0)) return Arrival::head;
  return Arrival::more;
}

void ParkedConnections::watch() {
  std::array<epoll_event, 256> events;
  for (;;) {
    std::vector<ParkedConnection> arrived;
    bool stopping = false;
    {
      platform::MutexLock lock(mutex_);
      arrived.swap(arrived_);
      stopping = stopping_;
    }
    const auto now = Clock::now();
    for (auto& c : arrived) {
      const int fd = c.fd;
      epoll_event e{};
      // What its client sends next, or its hanging up, wakes the watch.
      e.events = EPOLLIN | EPOLLRDHUP;
      e.data.fd = fd;
      if (::epoll_ctl(poll_, EPOLL_CTL_ADD, fd, &e) != 0) {
        close_connection(fd, false);
        continue;
      }
      Watched w{std::move(c), now + kFirstStep, kFirstStep};
      if (w.connection.head_began) {
        w.due = *w.connection.head_began + w.connection.head_limit;
      } else if (!w.connection.owed) {
        w.due = now + w.connection.idle;
      }
      watched_.emplace(fd, std::move(w));
    }
    if (stopping) {
      for (auto& [fd, w] : watched_) close_connection(fd, false);
      watched_.clear();
      return;
    }

    auto next = now + kLongestStep;
    for (const auto& [fd, w] : watched_) next = std::min(next, w.due);
    const auto wait = std::chrono::ceil<milliseconds>(std::max(next - Clock::now(), Clock::duration::zero()));
    const int n = ::epoll_wait(poll_, events.data(), static_cast<int>(events.size()), static_cast<int>(wait.count()));
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_) {
        std::uint64_t count = 0;
        (void)::read(wake_, &count, sizeof count);
        continue;
      }
      auto it = watched_.find(fd);
      if (it == watched_.end()) continue;
      switch (take_in(it->second, Clock::now())) {
        case Arrival::more:
          break;
        case Arrival::none:
          ::epoll_ctl(poll_, EPOLL_CTL_DEL, fd, nullptr);
          close_connection(fd, false);
          watched_.erase(it);
          break;
        case Arrival::head: {
          ::epoll_ctl(poll_, EPOLL_CTL_DEL, fd, nullptr);
          ParkedConnection c = std::move(it->second.connection);
          watched_.erase(it);
          resume_(std::move(c));
          break;
        }
      }
    }
    const auto looked = Clock::now();
    for (auto it = watched_.begin(); it != watched_.end();) {
      if (looked < it->second.due || look(it->second, looked)) {
        ++it;
        continue;
      }
      // Closed: its socket left the poll with it.
      it = watched_.erase(it);
    }
  }
}

}  // namespace velmarix::local_service
