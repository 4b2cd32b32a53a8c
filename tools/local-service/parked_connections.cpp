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

bool has_whole_head(const ParkedConnection& connection) {
  return connection.sent_all || connection.head.size() >= kMaxHeadBytes || head_end(connection.head, 0).has_value();
}

ParkedConnections::ParkedConnections(Resume resume)
    : resume_(std::move(resume)),
      poll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (poll_ < 0 || wake_ < 0) return;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = wake_;
  if (::epoll_ctl(poll_, EPOLL_CTL_ADD, wake_, &e) != 0) return;
  {
    platform::MutexLock lock(mutex_);
    watching_ = true;
  }
  thread_ = std::thread([this] { watch(); });
}

ParkedConnections::~ParkedConnections() {
  stop();
  if (wake_ >= 0) ::close(wake_);
  if (poll_ >= 0) ::close(poll_);
}

bool ParkedConnections::park(ParkedConnection& connection) {
  {
    platform::MutexLock lock(mutex_);
    // Without a watch (it could not start), nothing would ever look at it.
    if (stopping_ || !watching_) return false;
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
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
}

ParkedConnections::Next ParkedConnections::settle(Watched& w, Clock::time_point now) {
  ParkedConnection& c = w.connection;
  const bool whole = has_whole_head(c);
  // One that asks again before it has taken in its answer goes back to a
  // worker too, unless it holds a place among the answers not taken in:
  // there it is given one, or told to try again (guarded_server.hpp). Its
  // head's time runs from now: it waited on its client, not the other way.
  if (whole && !c.closing && (!c.owed || !c.holds)) {
    if (c.owed) c.head_began = now;
    return Next::resume;
  }
  // Once it has a whole head or sent its last, what more its client sends
  // waits in the socket (it would wake the watch again and again); only a
  // hang-up or a failure still does.
  const bool reading = !whole && !c.closing;
  if (reading != w.reading) {
    epoll_event e{};
    e.events = reading ? EPOLLIN | EPOLLRDHUP : 0;
    e.data.fd = c.fd;
    ::epoll_ctl(poll_, EPOLL_CTL_MOD, c.fd, &e);
    w.reading = reading;
  }
  if (c.owed) {
    // Looked at in its steps; a head on its way keeps its own limit too.
    if (c.head_began && !whole) w.due = std::min(w.due, *c.head_began + c.head_limit);
  } else {
    w.due = c.head_began ? *c.head_began + c.head_limit : now + c.idle;
  }
  return Next::keep;
}

ParkedConnections::Next ParkedConnections::look(Watched& w, Clock::time_point now) {
  ParkedConnection& c = w.connection;
  // Its body's first byte is late: the worker fails the body.
  if (c.body_due) return Next::resume;
  if (!c.owed || c.draining) {
    // Idle past its time, or its head past its limit.
    close_connection(c.fd, false);
    return Next::closed;
  }
  const std::uint64_t held = unacknowledged_bytes(c.fd);
  if (held == 0) {
    // Taken in: what the answer held is let go, and the connection goes on
    // (or ends, if that answer was its last). A client that had asked
    // again meanwhile goes on with its answers' time; any other is idle
    // from now, or sends its head within its limit.
    c.holds.reset();
    if (c.closing) {
      close_connection(c.fd, false);
      return Next::closed;
    }
    if (!has_whole_head(c)) c.owed.reset();
    return settle(w, now);
  }
  const auto deadline = c.owed->deadline(held);
  const bool head_late = c.head_began && !has_whole_head(c) && now >= *c.head_began + c.head_limit;
  if (now >= deadline || head_late) {
    close_connection(c.fd, true);
    return Next::closed;
  }
  w.step = std::min(w.step * 2, kLongestStep);
  w.due = std::min(now + w.step, deadline);
  return settle(w, now);
}

ParkedConnections::Next ParkedConnections::take_in(Watched& w, Clock::time_point now) {
  ParkedConnection& c = w.connection;
  // The body began to come, or its client hung up: the worker reads it.
  if (c.body_due) return Next::resume;
  if (!w.reading) {
    // Woken though it reads no more: its client hung up or the connection
    // failed, and nobody is left to take in what it owes.
    close_connection(c.fd, c.owed.has_value());
    return Next::closed;
  }
  bool ended = false;
  std::array<char, 4096> piece;
  if (c.draining) {
    for (;;) {
      const ssize_t n = ::recv(c.fd, piece.data(), piece.size(), MSG_DONTWAIT);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Next::keep;
      close_connection(c.fd, false);
      return Next::closed;
    }
  }
  while (c.head.size() < kMaxHeadBytes) {
    const ssize_t n = ::recv(c.fd, piece.data(), std::min(piece.size(), kMaxHeadBytes - c.head.size()), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
    c.head.append(piece.data(), static_cast<std::size_t>(n));
  }
  if (!c.head.empty() && !c.head_began) {
    c.head_began = now;
    // Asked again once it had taken its answers in: it begins anew.
    if (c.owed && unacknowledged_bytes(c.fd) == 0) {
      c.owed.reset();
      c.holds.reset();
    }
  }
  if (ended) {
    if (c.head.empty() && !c.owed) {
      close_connection(c.fd, false);
      return Next::closed;
    }
    // A client that closed its side after its request may still be taking
    // in the answer: that answer is its last.
    if (c.head.empty()) c.closing = true;
    c.sent_all = true;
  }
  return settle(w, now);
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
    std::vector<ParkedConnection> resumed;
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
      Watched w{std::move(c), now + kFirstStep, kFirstStep, true};
      if (w.connection.body_due) {
        w.due = *w.connection.body_due;
        watched_.emplace(fd, std::move(w));
        continue;
      }
      if (w.connection.draining) {
        w.due = now + w.connection.idle;
        watched_.emplace(fd, std::move(w));
        continue;
      }
      if (w.connection.closing && !w.connection.owed) {
        close_connection(fd, false);
        continue;
      }
      if (settle(w, now) == Next::resume) {
        ::epoll_ctl(poll_, EPOLL_CTL_DEL, fd, nullptr);
        resumed.push_back(std::move(w.connection));
        continue;
      }
      watched_.emplace(fd, std::move(w));
    }
    if (stopping) {
      for (auto& [fd, w] : watched_) close_connection(fd, false);
      for (auto& c : resumed) close_connection(c.fd, false);
      watched_.clear();
      return;
    }
    for (auto& c : resumed) resume_(std::move(c));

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
      handle(it, take_in(it->second, Clock::now()));
    }
    const auto looked = Clock::now();
    std::vector<int> due;
    for (const auto& [fd, w] : watched_) {
      if (looked >= w.due) due.push_back(fd);
    }
    for (int fd : due) {
      auto it = watched_.find(fd);
      handle(it, look(it->second, looked));
    }
  }
}

void ParkedConnections::handle(std::unordered_map<int, Watched>::iterator it, Next next) {
  switch (next) {
    case Next::keep:
      return;
    case Next::closed:
      // Its socket left the poll with it.
      watched_.erase(it);
      return;
    case Next::resume: {
      ::epoll_ctl(poll_, EPOLL_CTL_DEL, it->first, nullptr);
      ParkedConnection c = std::move(it->second.connection);
      watched_.erase(it);
      resume_(std::move(c));
      return;
    }
  }
}

}  // namespace velmarix::local_service
