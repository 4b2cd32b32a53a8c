// The server's guard against slow clients, on a server of its own with
// short limits: a trickled head or body is cut off, a malformed request ends
// its connection, a request that came slowly is not kept alive, and slow
// connections do not keep a new one waiting for a worker.
#include "local-service/guarded_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velmarix::local_service {
namespace {

using namespace std::chrono_literals;

class GuardedServerFixture {
 public:
  GuardedServerFixture(RequestLimits limits, std::size_t workers, std::size_t ceiling) : server_(limits) {
    server_.new_task_queue = [workers, ceiling] { return new WorkerPool(workers, ceiling); };
    server_.set_keep_alive_timeout(30);
    server_.Get("/ping",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~GuardedServerFixture() {
    server_.stop();
    thread_.join();
  }

  // A connected socket whose reads give up after `limit`.
  int connect(std::chrono::seconds limit = 10s) const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

 private:
  GuardedServer server_;
  int port_ = 0;
  std::thread thread_;
};

void send_text(int fd, const std::string& text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// What the server sent until it closed the connection ("" and closed), or
// until the read timed out (closed false).
struct Received {
  std::string text;
  bool closed = false;
};
Received receive_until_closed(int fd) {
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
std::string receive_answer(int fd) {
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

TEST(GuardedServerTest, a_trickled_head_or_body_is_cut_off_at_the_request_limit) {
  GuardedServerFixture f({300ms, 800ms, 5s}, 2, 8);
  struct Case {
    const char* name;
    std::string opening;   // sent at once
    std::string trickled;  // then a byte at a time
  };
  const Case cases[] = {
      {"head", "GET /ping HTTP/1.1\r\n", "X-Slow: " + std::string(60, 'a') + "\r\n\r\n"},
      {"body", "POST /echo HTTP/1.1\r\nContent-Length: 60\r\n\r\n", std::string(60, 'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = f.connect();
    send_text(fd, c.opening);
    // Sixty bytes, one each 100 ms, take far longer than the limit: the
    // server closes the connection without an answer before they are sent.
    bool cut = false;
    for (char byte : c.trickled) {
      std::this_thread::sleep_for(100ms);
      if (::send(fd, &byte, 1, MSG_NOSIGNAL) < 0) {
        cut = true;
        break;
      }
      char probe;
      if (::recv(fd, &probe, 1, MSG_DONTWAIT) == 0) {
        cut = true;
        break;
      }
    }
    EXPECT_TRUE(cut);
    const Received rest = receive_until_closed(fd);
    EXPECT_EQ(rest.text.find("200 OK"), std::string::npos) << rest.text;
    ::close(fd);
  }
}

TEST(GuardedServerTest, a_malformed_request_is_answered_400_and_its_connection_closed) {
  GuardedServerFixture f({2s, 4s, 5s}, 2, 8);
  for (const std::string request : {"NONSENSE\r\n\r\n", "GET /ping HTTP/7.0\r\nHost: x\r\n\r\n"}) {
    SCOPED_TRACE(request);
    const int fd = f.connect();
    send_text(fd, request);
    const Received r = receive_until_closed(fd);
    EXPECT_TRUE(r.text.starts_with("HTTP/1.1 400")) << r.text;
    EXPECT_TRUE(r.closed);
    ::close(fd);
  }
}

TEST(GuardedServerTest, a_request_that_came_slowly_is_not_kept_alive_and_a_quick_one_is) {
  GuardedServerFixture f({3s, 4s, 400ms}, 2, 8);
  const int quick = f.connect();
  for (int i = 0; i < 3; ++i) {
    send_text(quick, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(receive_answer(quick).find("pong"), std::string::npos) << i;
  }
  ::close(quick);

  const int slow = f.connect();
  for (const char* piece : {"GET /ping HTTP/1.1\r\n", "Host: x\r\n", "X-One: 1\r\n", "\r\n"}) {
    send_text(slow, piece);
    std::this_thread::sleep_for(250ms);
  }
  const Received r = receive_until_closed(slow);
  EXPECT_NE(r.text.find("pong"), std::string::npos) << r.text;
  EXPECT_TRUE(r.closed);
  ::close(slow);
}

TEST(GuardedServerTest, connections_read_slowly_do_not_keep_a_new_one_waiting_for_a_worker) {
  // Two workers, and a head limit far longer than the test's wait.
  GuardedServerFixture f({60s, 60s, 60s}, 2, 32);
  std::vector<int> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(f.connect());
    send_text(slow.back(), "GET /ping HTTP/1.1\r\n");
  }
  const int fd = f.connect(20s);
  send_text(fd, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(receive_answer(fd).find("pong"), std::string::npos);
  ::close(fd);
  for (int s : slow) ::close(s);
}

}  // namespace
}  // namespace velmarix::local_service
