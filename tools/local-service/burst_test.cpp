// A burst of requests far beyond the API's workers, all sent at once on
// connections of their own: every one is answered, reads and writes alike.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "local-service/seed.hpp"
#include "local-service/testing/service_fixture.hpp"

namespace velmarix::local_service {
namespace {

using testing::ServiceFixture;

constexpr int kRequests = 2000;

// One request on a connection of its own, read to the end (the request asks
// the server to close it).
struct Exchange {
  int fd = -1;
  std::string request;
  std::size_t sent = 0;
  std::string answer;
  bool done = false;
  std::string failure;
};

std::string http_request(const std::string& method, const std::string& path, const std::string& token,
                         const std::string& body = {}) {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  r += "Authorization: Bearer " + token + "\r\n";
  if (!body.empty()) r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// Every exchange's status line ("HTTP/1.1 200 OK" gives "200"), or what
// ended it otherwise, once all are done or `limit` has passed.
std::map<std::string, int> run_burst(int port, std::vector<Exchange>& all, std::chrono::seconds limit) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (auto& e : all) {
    e.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (e.fd < 0) {
      e.done = true;
      e.failure = "no socket";
      continue;
    }
    if (::connect(e.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
      e.done = true;
      e.failure = "connect refused";
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<pollfd> fds;
  std::vector<Exchange*> open;
  for (;;) {
    fds.clear();
    open.clear();
    for (auto& e : all) {
      if (e.done) continue;
      fds.push_back({e.fd, static_cast<short>(e.sent < e.request.size() ? POLLOUT : POLLIN), 0});
      open.push_back(&e);
    }
    if (open.empty() || std::chrono::steady_clock::now() >= deadline) break;
    if (::poll(fds.data(), fds.size(), 200) < 0) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      Exchange& e = *open[i];
      if (fds[i].revents == 0) continue;
      if (e.sent < e.request.size()) {
        const ssize_t n = ::send(e.fd, e.request.data() + e.sent, e.request.size() - e.sent, MSG_NOSIGNAL);
        if (n > 0) e.sent += static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN) {
          e.done = true;
          e.failure = std::string("send: ") + std::strerror(errno);
        }
        continue;
      }
      char buffer[16384];
      const ssize_t n = ::recv(e.fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        e.answer.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        e.done = true;
        if (n < 0) e.failure = std::string("recv: ") + std::strerror(errno);
      }
    }
  }
  std::map<std::string, int> outcomes;
  for (auto& e : all) {
    if (e.fd >= 0) ::close(e.fd);
    std::string outcome = e.failure;
    if (outcome.empty() && !e.done) outcome = "unanswered";
    if (outcome.empty()) outcome = e.answer.size() >= 12 ? e.answer.substr(9, 3) : "cut off: " + e.answer;
    ++outcomes[outcome];
  }
  return outcomes;
}

TEST(BurstTest, two_thousand_requests_at_once_are_all_answered) {
  // Both ends of every connection live in this process.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  const rlim_t needed = 2 * kRequests + 1024;
  if (files.rlim_max != RLIM_INFINITY && files.rlim_max < needed) {
    GTEST_SKIP() << "this test needs " << needed << " open files; the limit is " << files.rlim_max;
  }
  if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < needed) {
    files.rlim_cur = needed;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  }

  ServiceFixture f;
  const std::string token = testing::dev_access_token(f, kPlayerEmail);
  ASSERT_FALSE(token.empty());
  const std::string base = f.service().api_base();
  const int port = std::stoi(base.substr(base.rfind(':') + 1));

  // Mostly the store's reads, with a write in every ten: usage events, each
  // kept in a transaction of its own.
  std::vector<Exchange> all(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    if (i % 10 == 9) {
      const nlohmann::json event = testing::usage_event("client.first_opened", base::new_uuid_v7());
      all[i].request = http_request("POST", "/v1/events", token, nlohmann::json{{"events", {event}}}.dump());
    } else {
      all[i].request = http_request("GET", i % 10 == 4 ? "/v1/library" : "/v1/showcase", token);
    }
  }
  const auto outcomes = run_burst(port, all, std::chrono::seconds(120));
  EXPECT_EQ(outcomes, (std::map<std::string, int>{{"200", kRequests}}));
}

}  // namespace
}  // namespace velmarix::local_service
