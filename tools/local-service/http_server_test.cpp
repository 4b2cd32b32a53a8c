// The server's bounds on slow and greedy clients, on a server of its own
// with short limits: a trickled head or body is cut off, and so is an answer
// read slowly; a malformed request ends its connection, and slow connections
// keep no other waiting; a body over its route's limit is refused unread, a
// Range field reaches its route as sent while a head HTTP says to refuse is
// refused, a kept-alive connection keeps neither a long head's room nor its
// idle time from a client still reading, a burst of connections waits in
// the listen backlog, and past the number of connections the one that takes
// nothing ends, not the newcomer.
#include "local-service/http_server.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "local-service/head_checks.hpp"
#include "local-service/large_bodies.hpp"
#include "local-service/manifest_answers.hpp"
#include "local-service/testing/no_files_left.hpp"
#include "local-service/testing/raw_http.hpp"
#include "platform/mutex.hpp"

namespace velmarix::local_service {
namespace {

using namespace std::chrono_literals;
using testing::receive_answer;
using testing::receive_until_closed;
using testing::Received;
using testing::send_text;

// The body limits of the fixture's routes: /echo has the server's, /upload
// its own.
constexpr std::size_t kEchoLimit = 1000;
constexpr std::size_t kUploadLimit = 100'000;
constexpr std::size_t kLargeLimit = 64u << 20;
// The size of /big's answer: far more than the sockets' buffers hold.
constexpr std::size_t kBigAnswer = 64u << 20;
// A body's pace: far below what a client on the loopback sends.
constexpr std::size_t kFairRate = 1u << 20;
// The size of /chunk's answer: a large chunk's.
constexpr std::size_t kChunkAnswer = (5u << 20) / 2;
// The size of /clip's answer.
constexpr std::size_t kClipAnswer = 512u << 10;
// More than one event loop, so that connections on different loops end one
// another past the number of connections, as the API's do.
constexpr std::size_t kLoops = 2;

class HttpServerFixture {
 public:
  // `listening` false: the server is bound but accepts nothing until listen().
  HttpServerFixture(RequestLimits limits, std::size_t workers, bool listening = true) {
    auto made = HttpServer::create(limits, kEchoLimit, "127.0.0.1", 0, workers, kLoops);
    EXPECT_TRUE(made.has_value()) << made.error();
    server_ = std::move(*made);
    server_->Get("/ping",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
    // The Range fields its route sees, one a line.
    server_->Get("/ranges", [](const httplib::Request& req, httplib::Response& res) {
      std::string seen;
      for (std::size_t i = 0; i < req.get_header_value_count("Range"); ++i) {
        seen += req.get_header_value("Range", i) + "\n";
      }
      res.set_content(seen, "text/plain");
    });
    server_->Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kBigAnswer, 'x'), "text/plain");
    });
    server_->Get("/clip", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kClipAnswer, 'v'), "video/mp4");
    });
    server_->Get("/chunk", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kChunkAnswer, 'c'), "application/octet-stream");
    });
    const auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.body.size()), "text/plain");
    };
    server_->Post("/echo", echo);
    server_->Post("/upload", kUploadLimit, echo);
    // Reads its body only when its query says so, as a signed address does.
    server_->Put("/gate", kLargeLimit,
                 [](const httplib::Request& req, httplib::Response& res, const HttpServer::BodyReader& read) {
      if (req.get_param_value("key") != "good") return res.set_content("refused", "text/plain");
      std::size_t size = 0;
      const bool whole = read([&size](const char*, std::size_t n) {
        size += n;
        return true;
      });
      res.set_content(whole ? std::to_string(size) : "cut short", "text/plain");
    });
    port_ = server_->port();
    if (listening) listen();
  }
  ~HttpServerFixture() {
    if (!thread_.joinable()) listen();
    server_->stop();
    thread_.join();
  }

  void listen() {
    thread_ = std::thread([this] { EXPECT_TRUE(server_->serve().has_value()); });
    server_->wait_until_serving();
  }

  // A connected socket whose reads give up after `limit`, with a receive
  // buffer of `receive_buffer` bytes when given.
  int connect(std::chrono::seconds limit = 120s, int receive_buffer = 0) const {
    return testing::connect_loopback(port_, limit, receive_buffer);
  }

  int port() const { return port_; }
  std::size_t threads() { return server_->threads(); }
  // For routes and bounds of a test's own, before it listens.
  HttpServer& server() { return *server_; }

 private:
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpServerTest, a_trickled_head_or_body_is_cut_off_at_the_request_limit) {
  HttpServerFixture f({300ms, 800ms, kFairRate, 5s, 30s}, 2);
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

TEST(HttpServerTest, a_large_body_that_keeps_its_pace_is_taken_however_long_it_takes) {
  // A body's grace is 1 s and its pace 256 KiB/s: 3 MiB sent at 1 MiB/s
  // takes three times the grace, and is taken whole.
  HttpServerFixture f({2s, 1s, 256u << 10, 5s, 30s}, 2);
  constexpr std::size_t kBody = 3u << 20;
  constexpr std::size_t kPiece = 64u << 10;
  const int fd = f.connect(30s);
  send_text(fd, "PUT /gate?key=good HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n");
  const std::string piece(kPiece, 'a');
  const auto begun = std::chrono::steady_clock::now();
  for (std::size_t sent = 0; sent < kBody; sent += kPiece) {
    // At 1 MiB/s from the start, whatever the sending thread was kept from.
    std::this_thread::sleep_until(begun + std::chrono::microseconds(sent * 1'000'000 / (1u << 20)));
    ASSERT_EQ(::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size()));
  }
  EXPECT_NE(receive_answer(fd).find("\r\n\r\n" + std::to_string(kBody)), std::string::npos);
  ::close(fd);
}

TEST(HttpServerTest, bodies_trickled_on_every_worker_keep_no_other_request_waiting) {
  // At most eight workers, twice as many connections trickling a body, a
  // byte each 200 ms: each body would take 20 s, far below its pace.
  HttpServerFixture f({2s, 1s, 64u << 10, 5s, 30s}, 2);
  constexpr int kTricklers = 16;
  constexpr int kBody = 100;
  std::vector<int> tricklers;
  for (int i = 0; i < kTricklers; ++i) {
    tricklers.push_back(f.connect());
    send_text(tricklers.back(),
              "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n");
  }
  std::atomic<bool> a_body_sent_whole = false;
  std::atomic<bool> stop = false;
  std::vector<bool> cut(kTricklers, false);
  std::thread trickle([&] {
    for (int byte = 0; byte < kBody && !stop; ++byte) {
      std::this_thread::sleep_for(200ms);
      for (int i = 0; i < kTricklers; ++i) {
        char probe;
        if (cut[i] || ::send(tricklers[i], "b", 1, MSG_NOSIGNAL) < 0 ||
            ::recv(tricklers[i], &probe, 1, MSG_DONTWAIT) == 0) {
          cut[i] = true;
        } else if (byte == kBody - 1) {
          a_body_sent_whole = true;
        }
      }
      if (std::all_of(cut.begin(), cut.end(), [](bool c) { return c; })) return;
    }
  });
  const int fd = f.connect(60s);
  send_text(fd, "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const Received r = receive_until_closed(fd);
  // Answered while the tricklers still trickle, not once their bodies are in.
  EXPECT_FALSE(a_body_sent_whole);
  EXPECT_NE(r.text.find("pong"), std::string::npos) << r.text;
  ::close(fd);
  trickle.join();
  for (int i = 0; i < kTricklers; ++i) EXPECT_TRUE(cut[i]) << i;
  for (int t : tricklers) ::close(t);
}

TEST(HttpServerTest, a_malformed_request_is_answered_400_and_its_connection_closed) {
  HttpServerFixture f({2s, 4s, kFairRate, 5s, 30s}, 2);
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

TEST(HttpServerTest, a_range_field_reaches_its_route_as_sent_and_the_server_neither_refuses_nor_cuts_an_answer) {
  HttpServerFixture f({2s, 4s, kFairRate, 5s, 30s}, 2);
  struct Case {
    std::string fields;
    std::string path;
    std::string body;  // what the answer must end with, whole
  };
  const Case cases[] = {
      {"Range: items=0-9\r\n", "/ranges", "items=0-9\n"},
      {"rAnGe: \t BYTES=0-9 \r\n", "/ranges", "BYTES=0-9\n"},
      {"Range: bytes=10-5\r\n", "/ranges", "bytes=10-5\n"},
      {"Range: bytes = 0-9\r\n", "/ranges", "bytes = 0-9\n"},
      {"Range: bytes=0-18446744073709551616\r\n", "/ranges", "bytes=0-18446744073709551616\n"},
      {"Range: bytes=-18446744073709551616\r\n", "/ranges", "bytes=-18446744073709551616\n"},
      {"Range: bytes=0-1\r\nX-A: 1\r\nRange: bytes=5-6\r\n", "/ranges", "bytes=0-1\nbytes=5-6\n"},
      // Fields of other names stay where they are, and are not ranges.
      {"X-Range: bytes=0-1\r\nRanges: bytes=0-1\r\n", "/ranges", "\r\n\r\n"},
      {"", "/ranges", "\r\n\r\n"},
      // A route that serves no ranges answers whole.
      {"Range: bytes=0-1\r\n", "/ping", "pong"},
      {"Range: bytes=0-1,2-3\r\n", "/ping", "pong"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    // A request, then two sent together, the last closing: each answer
    // must end where its length says, and the next request be read from
    // where it begins.
    const int fd = f.connect();
    const std::string request = "GET " + c.path + " HTTP/1.1\r\nHost: x\r\n" + c.fields;
    send_text(fd, request + "\r\n");
    const std::string first = receive_answer(fd);
    EXPECT_TRUE(first.starts_with("HTTP/1.1 200")) << first;
    EXPECT_TRUE(first.ends_with(c.body)) << first;
    send_text(fd, request + "\r\n" + request + "Connection: close\r\n\r\n");
    const std::string rest = receive_until_closed(fd).text;
    const std::size_t second = rest.find("HTTP/1.1 200", 1);
    ASSERT_TRUE(rest.starts_with("HTTP/1.1 200") && second != std::string::npos) << rest;
    EXPECT_EQ(rest.substr(0, second), first);
    EXPECT_TRUE(rest.ends_with(c.body)) << rest;
    ::close(fd);
  }
  // A head cut anywhere, even inside a field's name, is read whole.
  const int fd = f.connect();
  for (char byte : std::string("GET /ranges HTTP/1.1\r\nHost: x\r\nRange: bytes=3-4\r\n\r\n")) {
    send_text(fd, std::string(1, byte));
    std::this_thread::sleep_for(1ms);
  }
  const std::string answer = receive_answer(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nbytes=3-4\n")) << answer;
  ::close(fd);
}

TEST(HttpServerTest, range_lines_are_read_as_the_base_server_reads_a_field_and_a_head_http_refuses_is_refused) {
  HttpServerFixture f({2s, 4s, kFairRate, 5s, 30s}, 2);
  // A field line of `size` bytes, its CR LF included.
  const auto line = [](const std::string& name, std::size_t size) {
    const std::string start = name + ": bytes=0-";
    return start + std::string(size - start.size() - 3, '0') + "9\r\n";
  };
  struct Case {
    const char* name;
    std::string fields;
    std::string answer;  // how the answer begins
    std::string body;    // what a 200's body ends with: the Range fields its route saw
  };
  const Case cases[] = {
      // A fold carries a value on, in a Range field or any other.
      {"folded Range, space", "Range: bytes=0-1,\r\n 5-6\r\n", "HTTP/1.1 400", ""},
      {"folded Range, tab", "Range: bytes=0-1\r\n\t,5-6\r\n", "HTTP/1.1 400", ""},
      {"folded other field", "X-A: 1\r\n 2\r\nRange: bytes=0-1\r\n", "HTTP/1.1 400", ""},
      {"NUL in Range", std::string("Range: bytes=0-9\0-99\r\n", 22), "HTTP/1.1 400", ""},
      {"NUL in other field", std::string("X-A: a\0b\r\n", 10), "HTTP/1.1 400", ""},
      {"CR in Range", "Range: bytes=0-9\r-99\r\n", "HTTP/1.1 400", ""},
      // The base server's limit on a field line, for Range as for any.
      {"Range line at the limit", line("Range", kMaxFieldLine), "HTTP/1.1 200",
       line("Range", kMaxFieldLine).substr(7, kMaxFieldLine - 9) + "\n"},
      {"Range line over the limit", line("Range", kMaxFieldLine + 1), "HTTP/1.1 400", ""},
      {"other line over the limit", line("X-Range", kMaxFieldLine + 1), "HTTP/1.1 400", ""},
      // Lines the base server would skip or read under another name: the
      // body they frame (here the next request) would run as a request.
      {"Range line ending in LF alone", "Range: bytes=0-1\nX-A: 1\r\n", "HTTP/1.1 400", ""},
      {"Content-Length line ending in LF alone", "Content-Length: 50\n", "HTTP/1.1 400", ""},
      {"blank before Content-Length's colon", "Content-Length : 50\r\n", "HTTP/1.1 400", ""},
      {"blank before Range's colon", "Range : bytes=0-9\r\n", "HTTP/1.1 400", ""},
      {"blank before Transfer-Encoding's colon", "Transfer-Encoding : chunked\r\n", "HTTP/1.1 400", ""},
      {"line without a colon", "X-A 1\r\n", "HTTP/1.1 400", ""},
      // A name that is not a token: the base server reads it whole, and the
      // length a sender meant goes unread.
      {"VT before Content-Length's colon", "Content-Length\v: 50\r\n", "HTTP/1.1 400", ""},
      {"FF before Content-Length's colon", "Content-Length\f: 50\r\n", "HTTP/1.1 400", ""},
      {"0x01 in Content-Length's name", "Content\x01Length: 50\r\n", "HTTP/1.1 400", ""},
      {"DEL before Content-Length's colon", "Content-Length\x7f: 50\r\n", "HTTP/1.1 400", ""},
      {"0x85 before Content-Length's colon", "Content-Length\x85: 50\r\n", "HTTP/1.1 400", ""},
      {"0xA0 before Content-Length's colon", "Content-Length\xa0: 50\r\n", "HTTP/1.1 400", ""},
      {"0xFF in Content-Length's name",
       "\xff"
       "Content-Length: 50\r\n",
       "HTTP/1.1 400", ""},
      {"separator before Content-Length's colon", "Content-Length/: 50\r\n", "HTTP/1.1 400", ""},
      {"quote in a name", "X-\"A\": 1\r\n", "HTTP/1.1 400", ""},
      {"parenthesis in a name", "X-(A): 1\r\n", "HTTP/1.1 400", ""},
      {"empty name", ": 1\r\n", "HTTP/1.1 400", ""},
      {"SUB before Range's colon", "Range\x1a: bytes=0-1\r\n", "HTTP/1.1 400", ""},
      {"every token byte in a name", "!#$%&'*+-.^_`|~09azAZ: 1\r\n", "HTTP/1.1 200", "\r\n\r\n"},
      {"two Content-Length values", "Content-Length: 0\r\nContent-Length: 50\r\n", "HTTP/1.1 400", ""},
      {"one Content-Length value twice", "Content-Length: 0\r\nContent-Length: 0\r\n", "HTTP/1.1 200", "\r\n\r\n"},
      {"Range without a value", "Range: \t \r\n", "HTTP/1.1 200", "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = f.connect();
    send_text(fd, "GET /ranges HTTP/1.1\r\nHost: x\r\n" + c.fields +
                      "\r\nGET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const Received r = receive_until_closed(fd);
    EXPECT_TRUE(r.text.starts_with(c.answer)) << r.text.substr(0, 300);
    if (c.answer == "HTTP/1.1 200") {
      // Answered whole, and the next request after it.
      const std::size_t second = r.text.find("HTTP/1.1 200", 1);
      EXPECT_TRUE(second != std::string::npos && r.text.substr(0, second).ends_with(c.body)) << r.text.substr(0, 300);
      EXPECT_TRUE(r.text.ends_with("pong")) << r.text.substr(0, 300);
    } else {
      // The connection ends: the next request is never read.
      EXPECT_EQ(r.text.find("pong"), std::string::npos) << r.text.substr(0, 300);
      EXPECT_TRUE(r.closed);
    }
    ::close(fd);
  }
}

TEST(HttpServerTest, a_request_that_came_slowly_is_kept_alive_as_a_quick_one_is) {
  // A connection waiting for its head costs no worker, so one whose request
  // came slowly (within its limit) goes on as any other.
  HttpServerFixture f({3s, 4s, kFairRate, 5s, 30s}, 2);
  for (const bool slowly : {false, true}) {
    SCOPED_TRACE(slowly);
    const int fd = f.connect();
    for (int i = 0; i < 2; ++i) {
      for (const char* piece : {"GET /ping HTTP/1.1\r\n", "Host: x\r\n", "X-One: 1\r\n", "\r\n"}) {
        send_text(fd, piece);
        if (slowly) std::this_thread::sleep_for(250ms);
      }
      EXPECT_NE(receive_answer(fd).find("pong"), std::string::npos) << i;
    }
    ::close(fd);
  }
}

TEST(HttpServerTest, connections_read_slowly_do_not_keep_a_new_one_waiting_for_a_worker) {
  // Two workers, and a head limit far longer than the test's wait.
  HttpServerFixture f({600s, 600s, kFairRate, 600s, 30s}, 2);
  std::vector<int> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(f.connect());
    send_text(slow.back(), "GET /ping HTTP/1.1\r\n");
  }
  const int fd = f.connect(120s);
  send_text(fd, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(receive_answer(fd).find("pong"), std::string::npos);
  ::close(fd);
  for (int s : slow) ::close(s);
}

TEST(HttpServerTest, idle_connections_and_heads_sent_slowly_keep_no_worker_from_other_requests) {
  // Eight workers at most, and limits far beyond the test's time: a
  // connection that held a worker would keep it until its limit.
  HttpServerFixture f({60s, 4s, kFairRate, 5s, 30s}, 2);
  constexpr int kEach = 40;
  std::vector<int> idle;
  std::vector<int> slow;
  for (int i = 0; i < kEach; ++i) {
    idle.push_back(f.connect());
    slow.push_back(f.connect());
    send_text(slow.back(), "GET /ping HTTP/1.1\r\nHost: x\r\n");
  }
  // The heads go on a line at a time while /ping is asked for.
  std::atomic<bool> answered = false;
  std::thread trickle([&] {
    for (int line = 0; !answered; ++line) {
      for (int fd : slow) send_text(fd, "X-Slow: " + std::to_string(line) + "\r\n");
      std::this_thread::sleep_for(100ms);
    }
  });
  const int fd = f.connect();
  send_text(fd, "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const Received r = receive_until_closed(fd);
  ::close(fd);
  answered = true;
  trickle.join();
  EXPECT_TRUE(r.text.ends_with("pong")) << r.text;
  // Answered while every one of them was still connected.
  int connected = 0;
  for (const auto* fds : {&idle, &slow}) {
    for (int c : *fds) {
      pollfd p{c, POLLRDHUP, 0};
      if (::poll(&p, 1, 0) == 0) ++connected;
    }
  }
  EXPECT_EQ(connected, 2 * kEach);
  // A slow head, once whole, is answered.
  for (int c : slow) {
    send_text(c, "\r\n");
    EXPECT_TRUE(receive_answer(c).ends_with("pong"));
  }
  for (int c : idle) ::close(c);
  for (int c : slow) ::close(c);
}

TEST(HttpServerTest, a_body_over_its_routes_limit_or_of_unknown_length_is_refused_unread) {
  HttpServerFixture f({2s, 4s, kFairRate, 5s, 30s}, 2);
  const auto length = [](std::size_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; };
  struct Case {
    const char* name;
    std::string head;  // the request's line and fields, up to the blank line
    std::string body;
    std::string answer;  // how the answer begins
    std::string detail;  // in the answer: its body, or the error's code
  };
  const Case cases[] = {
      {"at the server's limit", "POST /echo HTTP/1.1\r\n" + length(kEchoLimit), std::string(kEchoLimit, 'a'),
       "HTTP/1.1 200", "1000"},
      {"over the server's limit", "POST /echo HTTP/1.1\r\n" + length(kEchoLimit + 1), std::string(kEchoLimit + 1, 'a'),
       "HTTP/1.1 413", R"("code":"payload_too_large")"},
      {"at the route's limit", "POST /upload HTTP/1.1\r\n" + length(kUploadLimit), std::string(kUploadLimit, 'a'),
       "HTTP/1.1 200", "100000"},
      {"over the route's limit", "POST /upload HTTP/1.1\r\n" + length(kUploadLimit + 1),
       std::string(kUploadLimit + 1, 'a'), "HTTP/1.1 413", "larger than 100000 bytes"},
      {"declared far over and never sent", "POST /echo HTTP/1.1\r\n" + length(10'000'000'000), "", "HTTP/1.1 413",
       "larger than 1000 bytes"},
      {"over, with leave asked to send it", "POST /echo HTTP/1.1\r\nExpect: 100-continue\r\n" + length(5000), "",
       "HTTP/1.1 413", "payload_too_large"},
      {"chunked", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 411",
       "length_required"},
      {"compressed", "POST /echo HTTP/1.1\r\nContent-Encoding: gzip\r\n" + length(4), "abcd", "HTTP/1.1 415",
       "unsupported_encoding"},
      {"a length that is not a number", "POST /echo HTTP/1.1\r\nContent-Length: 4x\r\n", "abcd", "HTTP/1.1 400",
       "not a number"},
      {"refused by its route from the head", "PUT /gate?key=bad HTTP/1.1\r\n" + length(5000), std::string(5000, 'a'),
       "HTTP/1.1 200", "refused"},
      {"read by its route", "PUT /gate?key=good HTTP/1.1\r\n" + length(5000), std::string(5000, 'a'), "HTTP/1.1 200",
       "5000"},
      // No length and no transfer coding: no body, and what follows is the
      // next request.
      {"no length", "POST /echo HTTP/1.1\r\n", "", "HTTP/1.1 200", "\r\n\r\n0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool refused = !c.answer.starts_with("HTTP/1.1 200") || c.detail == "refused";
    const int fd = f.connect();
    // A second request follows on the same connection: it is answered only
    // when the first one's body was read as its length said.
    send_text(fd, c.head + "Host: x\r\n\r\n" + c.body + "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const Received r = receive_until_closed(fd);
    EXPECT_TRUE(r.text.starts_with(c.answer)) << r.text.substr(0, 300);
    EXPECT_NE(r.text.find(c.detail), std::string::npos) << r.text.substr(0, 300);
    EXPECT_EQ(r.text.find("pong") != std::string::npos, !refused) << r.text.substr(0, 300);
    EXPECT_TRUE(r.closed);
    ::close(fd);
  }
}

TEST(HttpServerTest, a_refusal_reaches_a_client_that_sends_its_whole_body_before_it_reads) {
  HttpServerFixture f({2s, 20s, kFairRate, 5s, 30s}, 2);
  // A client library that writes the whole request before it reads: the
  // refusal must still be there for it when it is done.
  httplib::Client client("127.0.0.1", f.port());
  auto answer = client.Post("/upload", std::string(32u << 20, 'a'), "text/plain");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 413);
  EXPECT_NE(answer->body.find("payload_too_large"), std::string::npos) << answer->body;
}

TEST(HttpServerTest, a_head_larger_than_its_limit_is_not_read_whole) {
  HttpServerFixture f({2s, 4s, kFairRate, 5s, 30s}, 2);
  std::string head = "GET /ping HTTP/1.1\r\nHost: x\r\n";
  // Fields of 1 KiB each, well inside the base server's limit on one line.
  while (head.size() <= kMaxHeadBytes)
    head += "X-Pad-" + std::to_string(head.size()) + ": " + std::string(1000, 'a') + "\r\n";
  const int fd = f.connect();
  send_text(fd, head + "\r\n");
  const Received r = receive_until_closed(fd);
  EXPECT_EQ(r.text.find("pong"), std::string::npos) << r.text.substr(0, 300);
  EXPECT_TRUE(r.closed);
  ::close(fd);
}

TEST(HttpServerTest, range_fields_count_toward_the_head_limit) {
  HttpServerFixture f({2s, 4s, kFairRate, 5s, 30s}, 2);
  struct Case {
    const char* name;
    std::size_t opening;  // bytes of the head sent first, no end in them
    bool answered;
  };
  // The Range fields come last, in one piece of less than a read: taken out,
  // they would leave a head within the limit either way.
  const Case cases[] = {
      {"within the limit", kMaxHeadBytes - 4000, true},
      {"over the limit", kMaxHeadBytes - 500, false},
  };
  std::string ranges;
  while (ranges.size() < 3000) ranges += "Range: bytes=0-" + std::string(90, '0') + "1\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string opening = "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    while (opening.size() + 1100 < c.opening) opening += "X-Pad: " + std::string(1000, 'a') + "\r\n";
    opening += "X-Pad: " + std::string(c.opening - opening.size() - 9, 'a') + "\r\n";
    ASSERT_EQ(opening.size(), c.opening);
    const int fd = f.connect();
    send_text(fd, opening);
    // Read whole by the server before the rest comes.
    std::this_thread::sleep_for(300ms);
    send_text(fd, ranges + "\r\n");
    const Received r = receive_until_closed(fd);
    EXPECT_EQ(r.text.find("pong") != std::string::npos, c.answered) << r.text.substr(0, 300);
    ::close(fd);
  }
}

TEST(HttpServerTest, an_answer_read_slowly_is_cut_off_at_its_limit_while_others_are_answered) {
  HttpServerFixture f({2s, 4s, kFairRate, 1s, 30s}, 2);
  // A small window, so that the answer waits on the reader almost at once.
  const int slow = f.connect(30s, 4096);
  send_text(slow, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  // 64 bytes every 50 ms: never long without progress, so only a limit on
  // the whole answer ends it. At this pace the answer would take days.
  std::size_t taken = 0;
  bool closed = false;
  bool others_answered = false;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!closed && std::chrono::steady_clock::now() < give_up) {
    char buffer[64];
    const ssize_t n = ::recv(slow, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed = true;
      break;
    }
    taken += static_cast<std::size_t>(n);
    if (!others_answered) {
      const int quick = f.connect();
      send_text(quick, "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      others_answered = receive_until_closed(quick).text.find("pong") != std::string::npos;
      ::close(quick);
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(others_answered);
  EXPECT_TRUE(closed);
  EXPECT_LT(taken, kBigAnswer);
  ::close(slow);
}

TEST(HttpServerTest, a_large_answer_taken_in_steadily_outlasts_its_limit_and_is_cut_off_once_its_reader_stops) {
  // 200 ms for any answer, and past that 1 MiB a second.
  HttpServerFixture f({2s, 4s, kFairRate, 200ms, 30s, 1u << 20}, 2);
  const int fd = f.connect(60s, 64 * 1024);
  send_text(fd, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  // 64 KiB each 10 ms, some 6 MiB a second: 4 MiB take far longer than the
  // limit, and stay well above the rate on a loaded machine.
  constexpr std::size_t kSteady = 4u << 20;
  // Read at that pace from the start, whatever the reading thread was kept
  // from: behind, it catches up instead of falling below the rate.
  std::vector<char> buffer(64 * 1024);
  std::size_t taken = 0;
  const auto begun = std::chrono::steady_clock::now();
  for (int reads = 0; taken < kSteady; ++reads) {
    std::this_thread::sleep_until(begun + reads * 10ms);
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    taken += static_cast<std::size_t>(n);
  }
  EXPECT_GE(taken, kSteady);
  // Then the reader stops: some seconds later the server ends the
  // connection, long before the answer's end.
  pollfd hangup{fd, POLLRDHUP, 0};
  EXPECT_EQ(::poll(&hangup, 1, 60'000), 1);
  const Received rest = receive_until_closed(fd);
  EXPECT_TRUE(rest.closed);
  EXPECT_LT(taken + rest.text.size(), kBigAnswer);
  ::close(fd);
}

TEST(HttpServerTest, a_burst_of_connections_waits_in_the_backlog_until_the_server_accepts) {
  HttpServerFixture f({2s, 4s, kFairRate, 5s, 30s}, 8, false);
  // Connections opened while the server accepts none: each completes its
  // handshake and waits in the listen backlog (a short backlog would drop
  // the surplus, whose handshakes then never finish until it is taken in).
  constexpr int kBurst = 200;
  std::vector<int> fds;
  for (int i = 0; i < kBurst; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const sockaddr_in addr = testing::loopback(f.port());
    ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    fds.push_back(fd);
  }
  int connected = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLOUT, 0};
    int error = -1;
    socklen_t len = sizeof error;
    if (::poll(&p, 1, 120'000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) {
      ++connected;
    }
  }
  EXPECT_EQ(connected, kBurst);

  f.listen();
  int answered = 0;
  for (int fd : fds) {
    const int blocking = 0;
    ::ioctl(fd, FIONBIO, &blocking);
    timeval tv{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    send_text(fd, "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  for (int fd : fds) {
    if (receive_until_closed(fd).text.find("pong") != std::string::npos) ++answered;
    ::close(fd);
  }
  EXPECT_EQ(answered, kBurst);
}

// The test process's own resident set, in bytes.
std::size_t resident_bytes() {
  std::ifstream file("/proc/self/status");
  std::string line;
  while (std::getline(file, line)) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

TEST(HttpServerTest, connections_kept_alive_after_one_long_head_each_keep_none_of_its_room) {
  // A worker for every connection, and heads of some 50 KiB sent one after
  // another on connections that stay open: each request's room is given
  // back when it ends, though none of them sends a body.
  constexpr int kConnections = 400;
  HttpServerFixture f({20s, 20s, kFairRate, 20s, 30s}, 2);
  std::string padding;
  while (padding.size() < (50u << 10)) {
    padding += "X-Pad-" + std::to_string(padding.size()) + ": " + std::string(1000, 'a') + "\r\n";
  }
  const auto ask = [&](int fd, const std::string& fields) {
    send_text(fd, "GET /ping HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n");
    return receive_answer(fd).ends_with("pong");
  };
  // Every worker started and run once, so that the baseline holds what a
  // worker takes.
  std::vector<int> fds;
  for (int i = 0; i < kConnections; ++i) {
    fds.push_back(f.connect(60s));
    ASSERT_TRUE(ask(fds.back(), ""));
  }
  for (int fd : fds) ::close(fd);
  fds.clear();
  // Measured in the bytes the allocator holds for use: the resident set
  // also counts what each worker's arena and cache keep free for its next
  // request, which no connection holds.
  const std::size_t before = mallinfo2().uordblks;
  const std::size_t resident_before = resident_bytes();
  for (int i = 0; i < kConnections; ++i) {
    fds.push_back(f.connect(60s));
    ASSERT_TRUE(ask(fds.back(), padding)) << i;
  }
  const std::size_t after = mallinfo2().uordblks;
  const std::size_t resident_after = resident_bytes();
  for (int fd : fds) ::close(fd);
  const auto each = [](std::size_t from, std::size_t to) {
    return (static_cast<double>(to) - static_cast<double>(from)) / 1024.0 / kConnections;
  };
  std::printf(
      "%d connections kept alive after a head of %.1f KiB each: in use %+.1f KiB each, resident %+.1f KiB each\n",
      kConnections, padding.size() / 1024.0, each(before, after), each(resident_before, resident_after));
  // Each keeping its head's room would be over 50 KiB.
  EXPECT_LT(each(before, after), 8.0);
}

TEST(HttpServerTest, a_kept_alive_connection_whose_client_still_reads_an_answer_is_not_closed_as_idle) {
  // Idle for a second at most, far less than the client takes to read each
  // answer: the kernel takes most of it at once and holds it for the client.
  HttpServerFixture f({2s, 4s, kFairRate, 5s, 1s}, 2);
  struct Case {
    const char* name;
    std::string path;
    std::size_t size;
    // Read each 100 ms, well above the least rate.
    std::size_t piece;
    int requests;
  };
  const Case cases[] = {
      {"640 KB/s", "/chunk", kChunkAnswer, 64 << 10, 3},
      {"100 KiB/s", "/clip", kClipAnswer, 10 << 10, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = f.connect(30s);
    for (int request = 0; request < c.requests; ++request) {
      SCOPED_TRACE(request);
      send_text(fd, "GET " + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n");
      std::string answer;
      std::size_t whole = std::string::npos;
      std::vector<char> buffer(c.piece);
      while (answer.size() < whole) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        answer.append(buffer.data(), static_cast<std::size_t>(n));
        if (const std::size_t head = answer.find("\r\n\r\n"); head != std::string::npos) whole = head + 4 + c.size;
        std::this_thread::sleep_for(100ms);
      }
      ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 300);
      ASSERT_EQ(answer.size(), whole);
    }
    ::close(fd);
  }
}

TEST(HttpServerTest, a_client_that_pauses_with_part_of_an_answer_unread_finds_its_connection_open) {
  // Its kernel has the whole answer at once; the client reads all but the
  // last 8 KiB, pauses longer than a short wait would be, and asks again.
  HttpServerFixture f({2s, 4s, kFairRate, 5s, 30s}, 2);
  for (const char* path : {"/chunk", "/clip"}) {
    SCOPED_TRACE(path);
    const int fd = f.connect(30s);
    for (int request = 0; request < 2; ++request) {
      send_text(fd, std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
      std::string answer;
      std::size_t whole = std::string::npos;
      std::vector<char> buffer(8 << 10);
      bool paused = false;
      while (answer.size() < whole) {
        if (!paused && whole != std::string::npos && whole - answer.size() <= buffer.size()) {
          std::this_thread::sleep_for(2500ms);
          paused = true;
        }
        const std::size_t want =
            std::min(buffer.size(), whole == std::string::npos ? buffer.size() : whole - answer.size());
        const ssize_t n = ::recv(fd, buffer.data(), want, 0);
        if (n <= 0) break;
        answer.append(buffer.data(), static_cast<std::size_t>(n));
        if (const std::size_t head = answer.find("\r\n\r\n"); head != std::string::npos && whole == std::string::npos) {
          whole = head + 4 + (std::string(path) == "/chunk" ? kChunkAnswer : kClipAnswer);
        }
      }
      ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << request;
      ASSERT_EQ(answer.size(), whole) << request;
    }
    ::close(fd);
  }
}

TEST(HttpServerTest, a_pause_shorter_than_the_answers_limit_cuts_off_neither_the_answer_nor_the_requests_behind_it) {
  // 10 s for any answer: more than the base server's write timeout (5 s).
  HttpServerFixture f({2s, 4s, kFairRate, 10s, 30s, 1u << 20}, 2);
  const int fd = f.connect(60s, 64 * 1024);
  send_text(fd, "GET /big HTTP/1.1\r\nHost: x\r\n\r\nGET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::vector<char> buffer(64 * 1024);
  ASSERT_GT(::recv(fd, buffer.data(), buffer.size(), 0), 0);
  // Nothing taken in for longer than the write timeout.
  std::this_thread::sleep_for(6s);
  std::size_t taken = 0;
  std::string tail;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    taken += static_cast<std::size_t>(n);
    tail.append(buffer.data(), static_cast<std::size_t>(n));
    if (tail.size() > 256) tail.erase(0, tail.size() - 256);
  }
  EXPECT_GT(taken, kBigAnswer - 64 * 1024);
  EXPECT_TRUE(tail.ends_with("pong")) << tail.substr(std::max<std::size_t>(tail.size(), 80) - 80);
  ::close(fd);
}

TEST(HttpServerTest, connections_whose_bodies_are_due_take_no_thread) {
  auto f = std::make_unique<HttpServerFixture>(RequestLimits{2s, 4s, kFairRate, 5s, 30s}, 2);
  const std::size_t serving = f->threads();
  EXPECT_EQ(serving, 2 + kLoops);
  // Each has begun a body and never finishes it: the loop waits for all.
  std::vector<int> burst;
  for (int i = 0; i < 32; ++i) {
    burst.push_back(f->connect());
    send_text(burst.back(), "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nx");
  }
  const int fd = f->connect();
  send_text(fd, "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(receive_until_closed(fd).text.ends_with("pong"));
  ::close(fd);
  EXPECT_EQ(f->threads(), serving);
  for (int c : burst) ::close(c);
}

TEST(HttpServerTest, a_stopped_server_runs_no_thread) {
  auto made = HttpServer::create({2s, 4s, kFairRate, 5s, 30s}, kEchoLimit, "127.0.0.1", 0, 2, kLoops);
  ASSERT_TRUE(made.has_value()) << made.error();
  HttpServer& server = **made;
  EXPECT_EQ(server.threads(), 0u);
  std::thread serving([&] { EXPECT_TRUE(server.serve().has_value()); });
  server.wait_until_serving();
  EXPECT_EQ(server.threads(), 2 + kLoops);
  server.stop();
  serving.join();
  // The loops and the workers end with the serving.
  EXPECT_EQ(server.threads(), 0u);
}

std::size_t process_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(HttpServerTest, an_event_loop_that_cannot_start_is_an_error_and_runs_no_thread) {
  const std::size_t threads = process_threads();
  std::expected<std::unique_ptr<HttpServer>, std::string> made;
  {
    // No descriptor left for the loop's poll, its wake or its socket.
    testing::NoFilesLeft no_files;
    made = HttpServer::create({2s, 4s, kFairRate, 5s, 30s}, kEchoLimit, "127.0.0.1", 0, 2);
  }
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(made.error().starts_with("cannot start the event loop") || made.error().starts_with("cannot listen"))
      << made.error();
  EXPECT_EQ(process_threads(), threads);
}

TEST(HttpServerTest, refused_clients_that_stay_connected_keep_no_worker_while_their_refusal_lingers) {
  // Four workers at most, a linger of 4 s after each refusal.
  HttpServerFixture f({2s, 4s, kFairRate, 5s, 30s}, 2);
  // Each declares a body over the route's limit, is refused unread, and
  // neither sends the body nor closes.
  constexpr int kRefused = 20;
  std::vector<int> refused;
  for (int i = 0; i < kRefused; ++i) {
    refused.push_back(f.connect());
    send_text(refused.back(), "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n");
  }
  for (int fd : refused) {
    char head[12] = {};
    ASSERT_EQ(::recv(fd, head, sizeof head, MSG_PEEK | MSG_WAITALL), 12);
    EXPECT_EQ(std::string(head, 12), "HTTP/1.1 413");
  }
  const int quick = f.connect();
  send_text(quick, "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(receive_until_closed(quick).text.ends_with("pong"));
  ::close(quick);
  // Answered while every refusal still lingers (none of them held a
  // worker): a byte each sends now is taken in and dropped, where a socket
  // closed would answer it with a reset.
  for (int fd : refused) send_text(fd, "x");
  std::this_thread::sleep_for(100ms);
  int lingering = 0;
  for (int fd : refused) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 0);
    if ((p.revents & POLLERR) == 0) ++lingering;
  }
  for (int fd : refused) ::close(fd);
  EXPECT_EQ(lingering, kRefused);
}

TEST(HttpServerTest, requests_whose_body_has_not_begun_keep_no_worker_and_go_on_as_it_comes) {
  // Four workers at most; a body's first byte is due 3 s after its head.
  HttpServerFixture f({2s, 3s, kFairRate, 5s, 30s}, 2);
  struct Case {
    const char* name;
    std::string head;
    std::string body;      // sent once the server was seen free; none: never
    std::string answered;  // how the answer ends; "": none, the connection ends
  };
  const Case cases[] = {
      {"a body sent late", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n", "0123456789", "\r\n\r\n10"},
      // Its Range field reaches the route once the body came.
      {"a GET that declares a body", "GET /ranges HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1\r\nContent-Length: 3\r\n\r\n",
       "abc", "\r\n\r\nbytes=0-1\n"},
      {"a body begun and not finished", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n", "012", ""},
      {"a body never sent", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n", "", ""},
  };
  // Three of each: more than the workers.
  std::vector<std::pair<const Case*, int>> waiting;
  for (const Case& c : cases) {
    for (int i = 0; i < 3; ++i) {
      waiting.emplace_back(&c, f.connect(30s));
      send_text(waiting.back().second, c.head);
    }
  }
  std::this_thread::sleep_for(200ms);
  const int quick = f.connect();
  send_text(quick, "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(receive_until_closed(quick).text.ends_with("pong"));
  ::close(quick);
  // Answered while every body was still due: none of them held a worker.
  int unanswered = 0;
  for (const auto& [c, fd] : waiting) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) ++unanswered;
  }
  EXPECT_EQ(unanswered, static_cast<int>(waiting.size()));
  for (const auto& [c, fd] : waiting) {
    if (!c->body.empty()) send_text(fd, c->body);
  }
  for (const auto& [c, fd] : waiting) {
    SCOPED_TRACE(c->name);
    if (c->answered.empty()) {
      const Received rest = receive_until_closed(fd);
      EXPECT_TRUE(rest.closed);
      EXPECT_EQ(rest.text.find("200 OK"), std::string::npos) << rest.text;
    } else {
      const std::string answer = receive_answer(fd);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
      EXPECT_TRUE(answer.ends_with(c->answered)) << answer;
    }
    ::close(fd);
  }
}

TEST(HttpServerTest, past_the_number_of_connections_the_one_that_took_in_least_ends_not_the_newcomer) {
  HttpServerFixture f({2s, 4s, kFairRate, 20s, 30s}, 2, false);
  f.server().limit_connections(6);
  f.listen();
  // Four clients that ask for a large answer and never read it, and one
  // that takes in its answers and stays connected.
  testing::NonReaders holders(f.port(), "GET /chunk HTTP/1.1\r\nHost: x\r\n\r\n", 4);
  holders.wait_for_answers();
  EXPECT_EQ(holders.count("HTTP/1.1 200"), 4);
  const int reader = f.connect();
  send_text(reader, "GET /chunk HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(receive_answer(reader).starts_with("HTTP/1.1 200"));
  // Newcomers past the number, which stay, are each answered; the holders
  // go first.
  std::vector<int> newcomers;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const int fd = f.connect();
    newcomers.push_back(fd);
    send_text(fd, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(receive_answer(fd).ends_with("pong"));
    send_text(reader, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(receive_answer(reader).ends_with("pong"));
  }
  int ended = 0;
  for (int fd : holders.fds) {
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) == 1) ++ended;
  }
  EXPECT_EQ(ended, 4);
  ::close(reader);
  for (int fd : newcomers) ::close(fd);
}

TEST(HttpServerTest, slots_held_by_answers_no_one_takes_in_go_to_newcomers_and_readers_and_work_keep_theirs) {
  // Four slots, and answers never kept, so each held in the slot it was made
  // in while it is sent. The answer's own limit is far longer than a
  // newcomer's wait: only freeing a slot lets a newcomer in. The slots
  // outlive the server, whose connections hold answers in them.
  LargeBodies slots(4);
  ManifestAnswers answers(0, slots, 10s);
  constexpr auto kNewcomerWait = 8s;
  platform::Mutex mutex;
  std::vector<LargeBodies::Slot> newcomers_slots;
  HttpServerFixture f({2s, 4s, kFairRate, 120s, 30s}, 2, false);
  f.server().Get(R"(/answer/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::size_t size = std::stoul(req.get_param_value("mib")) << 20;
    auto answer = answers.answer(
        req.matches[1], [size] { return ManifestAnswers::Made(std::string(size, 'm')); },
        HttpServer::current_connection());
    if (!answer) return res.set_content("busy", "text/plain");
    HttpServer::answer_shared(res, *answer, "text/plain");
  });
  // A newcomer that keeps its slot once it has one.
  f.server().Get("/large", [&](const httplib::Request&, httplib::Response& res) {
    auto slot = slots.take(kNewcomerWait);
    if (!slot) {
      res.status = 503;
      return res.set_content("busy", "text/plain");
    }
    platform::MutexLock lock(mutex);
    newcomers_slots.push_back(std::move(*slot));
    res.set_content("slot", "text/plain");
  });
  f.listen();

  // A slot held by work in progress.
  auto working = slots.take(0ms);
  ASSERT_TRUE(working);
  // A client that takes in its answer steadily, 16 KiB every 20 ms, until
  // the test ends: far longer than the test lasts.
  const int reader = f.connect(120s, 64 << 10);
  send_text(reader, "GET /answer/read?mib=64 HTTP/1.1\r\nHost: x\r\n\r\n");
  std::atomic<bool> done{false};
  std::atomic<bool> reader_ended{false};
  std::atomic<std::size_t> read{0};
  std::thread reading([&] {
    std::vector<char> buffer(16 << 10);
    while (!done) {
      const ssize_t n = ::recv(reader, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        reader_ended = true;
        return;
      }
      read += static_cast<std::size_t>(n);
      std::this_thread::sleep_for(20ms);
    }
  });
  while (read == 0 && !reader_ended) std::this_thread::sleep_for(10ms);
  // Two clients that ask for such answers and never read them.
  testing::NonReaders holders(f.port(), "GET /answer/a?mib=16 HTTP/1.1\r\nHost: x\r\n\r\n", 1);
  testing::NonReaders others(f.port(), "GET /answer/b?mib=16 HTTP/1.1\r\nHost: x\r\n\r\n", 1);
  holders.wait_for_answers();
  others.wait_for_answers();
  ASSERT_EQ(holders.count("HTTP/1.1 200"), 1);
  ASSERT_EQ(others.count("HTTP/1.1 200"), 1);
  ASSERT_FALSE(slots.take(0ms));

  // Two newcomers each get the slot of a client that takes nothing, which
  // ends; a third finds only slots of a reader and of work, and waits its
  // time out.
  const auto ask = [&] {
    const int fd = f.connect();
    send_text(fd, "GET /large HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string answer = receive_until_closed(fd).text;
    ::close(fd);
    return answer;
  };
  EXPECT_TRUE(ask().ends_with("slot"));
  EXPECT_TRUE(ask().ends_with("slot"));
  EXPECT_TRUE(ask().starts_with("HTTP/1.1 503"));
  for (int fd : {holders.fds[0], others.fds[0]}) {
    pollfd p{fd, POLLRDHUP, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 1);
  }
  EXPECT_FALSE(reader_ended);
  done = true;
  reading.join();
  EXPECT_FALSE(reader_ended);
  EXPECT_GT(read.load(), 0u);
  ::close(reader);
}

}  // namespace
}  // namespace velmarix::local_service
