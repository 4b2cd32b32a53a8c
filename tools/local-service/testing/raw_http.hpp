#pragma once
// Test helpers: HTTP spoken over a plain loopback socket, for tests that send
// what a client library would not (a head without its body, a body at a
// trickle, a request line of their own) or read answers at their own pace.
// Header-only, like the other helpers here.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velmarix::local_service::testing {

inline sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A socket connected to 127.0.0.1:`port` whose reads give up after `limit`,
// with a receive buffer of `receive_buffer` bytes when given.
inline int connect_loopback(int port, std::chrono::seconds limit = std::chrono::seconds(120), int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    ADD_FAILURE() << "no socket: " << std::strerror(errno);
    return fd;
  }
  timeval tv{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  const sockaddr_in addr = loopback(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

inline void send_text(int fd, const std::string& text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// What the server sent until it closed the connection ("" and closed), or
// until the read timed out (closed false).
struct Received {
  std::string text;
  bool closed = false;
};
inline Received receive_until_closed(int fd) {
  Received r;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      r.text.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    r.closed = n == 0 || errno == ECONNRESET;
    return r;
  }
}

// One answer of a kept-alive connection: reads until the body of the
// answer's Content-Length has arrived.
inline std::string receive_answer(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const auto head_end = text.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const auto at = text.find("Content-Length: ");
      const std::size_t length = at == std::string::npos ? 0 : std::stoul(text.substr(at + 16));
      if (text.size() >= head_end + 4 + length) return text;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// Lets this process hold `needed` open files, raising its soft limit up to the
// hard one: an ordinary user's session starts at 1,024, which a test's own
// clients would run out of. Says why where the hard limit is lower.
inline std::string allow_open_files(rlim_t needed) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return std::string("no limit of open files: ") + std::strerror(errno);
  if (files.rlim_cur == RLIM_INFINITY || files.rlim_cur >= needed) return {};
  if (files.rlim_max != RLIM_INFINITY && files.rlim_max < needed) {
    return "this test needs " + std::to_string(needed) + " open files; the limit is " + std::to_string(files.rlim_max);
  }
  files.rlim_cur = needed;
  if (::setrlimit(RLIMIT_NOFILE, &files) != 0)
    return std::string("cannot raise the limit of open files: ") + std::strerror(errno);
  return {};
}

// What is left of a wait that ends at `until`, for poll().
inline int remaining_ms(std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Clients that each ask for `request` on a connection of their own and read
// nothing of the answer, as a client that stopped does; with `half_close`,
// each closes its side once it has asked.
struct NonReaders {
  std::vector<int> fds;
  // How each answer begins, read without taking it from the socket (once
  // wait_for_answers() has), empty where no answer came within two minutes
  // of the wait.
  std::vector<std::string> heads;

  // Stops at the first client that cannot connect (the test has failed).
  NonReaders(int port, const std::string& request, int count, bool half_close = false) {
    for (int i = 0; i < count; ++i) {
      const int fd = connect_loopback(port);
      if (fd < 0) break;
      fds.push_back(fd);
      send_text(fd, request);
      if (half_close) ::shutdown(fd, SHUT_WR);
    }
  }
  // Two minutes for all of them, not each: a service that answers none
  // fails the test within the wait, rather than after one for every client.
  void wait_for_answers() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (int fd : fds) {
      pollfd p{fd, POLLIN, 0};
      char head[64];
      const ssize_t n = ::poll(&p, 1, remaining_ms(until)) == 1 ? ::recv(fd, head, sizeof head, MSG_PEEK) : 0;
      heads.emplace_back(head, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    }
  }
  ~NonReaders() {
    for (int fd : fds) ::close(fd);
  }
  NonReaders(const NonReaders&) = delete;
  NonReaders& operator=(const NonReaders&) = delete;

  int count(std::string_view status_line) const {
    int n = 0;
    for (const auto& head : heads) n += head.starts_with(status_line) ? 1 : 0;
    return n;
  }
  // The connections the server has not ended, of those whose answers begin
  // with `status_line`.
  int still_connected(std::string_view status_line) const {
    int n = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      pollfd p{fds[i], POLLRDHUP, 0};
      if (heads[i].starts_with(status_line) && ::poll(&p, 1, 0) == 0) ++n;
    }
    return n;
  }
};

// Clients that each send `count` copies of `request` on a connection of
// their own, one after another without waiting for an answer (pipelining),
// and read nothing: a thread sends as much as each socket takes until all is
// sent, the connection ended, or the clients are dropped.
struct Pipeliners {
  std::vector<int> fds;

  Pipeliners(int port, const std::string& request, int count, int clients) {
    std::string all;
    all.reserve(request.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) all += request;
    for (int i = 0; i < clients; ++i) fds.push_back(connect_loopback(port));
    sender = std::thread([this, all = std::move(all)] {
      std::vector<std::size_t> sent(fds.size(), 0);
      for (bool more = true; more && !stop;) {
        more = false;
        for (std::size_t i = 0; i < fds.size(); ++i) {
          if (sent[i] >= all.size()) continue;
          const ssize_t n = ::send(fds[i], all.data() + sent[i], all.size() - sent[i], MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n > 0) sent[i] += static_cast<std::size_t>(n);
          if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) sent[i] = all.size();
          more = more || sent[i] < all.size();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~Pipeliners() {
    stop = true;
    sender.join();
    for (int fd : fds) ::close(fd);
  }
  Pipeliners(const Pipeliners&) = delete;
  Pipeliners& operator=(const Pipeliners&) = delete;

  // Waits until every connection has an answer to read or has ended, two
  // minutes for all of them at most.
  void wait_for_answers() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (int fd : fds) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, remaining_ms(until));
    }
  }
  // The connections the server has not ended.
  int still_connected() const {
    int n = 0;
    for (int fd : fds) {
      pollfd p{fd, POLLRDHUP, 0};
      if (::poll(&p, 1, 0) == 0) ++n;
    }
    return n;
  }

 private:
  std::atomic<bool> stop = false;
  std::thread sender;
};

// The port of a base address "http://host:port".
// The time `path` of the host at `port` takes to be answered on a new
// connection, and how the answer begins.
inline std::pair<double, std::string> timed_get(int port, const std::string& path) {
  const auto begun = std::chrono::steady_clock::now();
  const int fd = connect_loopback(port, std::chrono::seconds(120));
  send_text(fd, "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string answer = receive_until_closed(fd).text;
  ::close(fd);
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count(), answer.substr(0, 100)};
}

inline int port_of(const std::string& base) { return std::stoi(base.substr(base.rfind(':') + 1)); }

}  // namespace velmarix::local_service::testing
