// Clients that keep the service waiting on a request: a head that declares a
// body never sent, or a refused request whose client stays connected. The
// program's front page and its API stay answered at once while hundreds of
// them wait, on both hosts.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local-service/testing/raw_http.hpp"
#include "local-service/testing/service_program.hpp"

namespace velmarix::local_service {
namespace {

using testing::ServiceProgram;

// How many of `fds` have had nothing from the server.
int unanswered(const std::vector<int>& fds) {
  int n = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) ++n;
  }
  return n;
}

struct Host {
  const char* name;
  int port;
  std::string probe;
  // More of each kind of client than the host has workers at most (256 and
  // 512).
  int clients;
};

TEST(WaitingBodiesTest, clients_that_declare_a_body_and_send_none_or_stay_after_a_refusal_keep_no_worker) {
  // Two connections per client on each host, and room for the probes.
  if (const std::string refused = testing::allow_open_files(2 * (300 + 600) + 256); !refused.empty())
    GTEST_SKIP() << refused;
  ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
  ASSERT_TRUE(svc.started());
  const Host hosts[] = {{"front page", testing::port_of(svc.web_base()), "/", 300},
                        {"/v1/meta", testing::port_of(svc.api_base()), "/v1/meta", 600}};
  std::vector<std::vector<int>> bodiless(2);
  std::vector<std::vector<int>> refused(2);
  for (int h = 0; h < 2; ++h) {
    for (int i = 0; i < hosts[h].clients; ++i) {
      bodiless[h].push_back(testing::connect_loopback(hosts[h].port));
      testing::send_text(bodiless[h].back(), "POST /v1/telemetry HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n");
      // Far over any route's limit: refused unread, its refusal lingering.
      refused[h].push_back(testing::connect_loopback(hosts[h].port));
      testing::send_text(refused[h].back(), "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999999\r\n\r\n");
    }
  }
  const auto sent = std::chrono::steady_clock::now();
  // Asked at once: answered while every declared body is still due (3 s
  // from its head), as none of them holds a worker.
  for (int h = 0; h < 2; ++h) {
    SCOPED_TRACE(hosts[h].name);
    const auto [took, answer] = testing::timed_get(hosts[h].port, hosts[h].probe);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_EQ(unanswered(bodiless[h]), hosts[h].clients) << "asked after " << took << " s";
  }
  // Every refusal sent: each client has been through a worker once, and
  // what is asked next waits behind none of their arrivals. One bound for
  // all of them, not one each.
  const auto refusals_due = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (const auto& fds : refused) {
    for (int fd : fds) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, testing::remaining_ms(refusals_due));
    }
  }
  const double refusals = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  // Both hosts in turn, so that each is asked while its clients wait.
  std::vector<std::vector<double>> seconds(2);
  for (int round = 0; round < 10; ++round) {
    for (int h = 0; h < 2; ++h) {
      SCOPED_TRACE(hosts[h].name);
      const auto [took, answer] = testing::timed_get(hosts[h].port, hosts[h].probe);
      seconds[h].push_back(took);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    }
  }
  std::printf("every refusal answered %.3f s after the last client asked\n", refusals);
  for (int h = 0; h < 2; ++h) {
    std::sort(seconds[h].begin(), seconds[h].end());
    std::printf(
        "%d clients declaring a body they never send and %d refused that stay connected: the %s in median %.3f s, "
        "at most %.3f s\n",
        hosts[h].clients, hosts[h].clients, hosts[h].name, seconds[h][seconds[h].size() / 2], seconds[h].back());
  }
  for (const auto& fds : {bodiless[0], bodiless[1], refused[0], refused[1]}) {
    for (int fd : fds) ::close(fd);
  }
  ASSERT_TRUE(svc.running());
}

}  // namespace
}  // namespace velmarix::local_service
