// storage_get throughput of 4 MiB bodies from the fake service on 127.0.0.1,
// with 1, 8 and 32 threads sharing one ApiClient, and the number of TCP
// connections the service saw. Beside it, the same work with a new client
// for every transfer (a connection each) as the reference run.
// Goals: connections <= threads (the pool reuses them); ratio >= 1.
// Usage: bench_storage_get [transfers per thread] (default 8).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "service/storage.hpp"
#include "service/testing/api_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using velmarix::service::ApiClientPtr;
using velmarix::service::testing::FakeAnswer;
using velmarix::service::testing::FakeService;

constexpr std::uint64_t kBody = 4ull << 20;

struct Run {
  double mb_per_s = 0;
  std::size_t connections = 0;
  bool ok = true;
};

// `client_for_transfer` gives the client each transfer uses.
template <class ClientFor>
Run run(FakeService& service, int threads, int per_thread, ClientFor client_for_transfer) {
  service.clear_requests();
  const std::string url = service.base_url() + "/storage/chunk?sig=bench";
  std::atomic<bool> ok{true};
  auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (int i = 0; i < per_thread; ++i) {
        ApiClientPtr client = client_for_transfer();
        auto body = velmarix::service::storage_get(*client, url, kBody);
        if (!body || !*body || (*body)->size() != kBody) ok = false;
      }
    });
  }
  for (auto& t : pool) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  double mb = static_cast<double>(kBody) * threads * per_thread / 1e6;
  return {mb / secs, service.connections(), ok};
}

}  // namespace

int main(int argc, char** argv) {
  const int per_thread = argc > 1 ? std::atoi(argv[1]) : 8;
  FakeService service;
  service.set("GET", "/storage/chunk?sig=bench", FakeAnswer::bytes(200, std::string(kBody, 'c')));
  ApiClientPtr shared = velmarix::service::testing::client_for(service);

  std::printf("%-8s %12s %12s %14s %8s\n", "threads", "shared MB/s", "connections", "fresh MB/s", "ratio");
  bool held = true;
  for (int threads : {1, 8, 32}) {
    Run ours = run(service, threads, per_thread, [&] { return shared; });
    Run fresh = run(service, threads, per_thread, [&] { return velmarix::service::testing::client_for(service); });
    if (!ours.ok || !fresh.ok) {
      std::fprintf(stderr, "a transfer failed\n");
      return 1;
    }
    held = held && ours.connections <= static_cast<std::size_t>(threads);
    std::printf("%-8d %12.0f %12zu %14.0f %8.2f\n", threads, ours.mb_per_s, ours.connections, fresh.mb_per_s,
                ours.mb_per_s / fresh.mb_per_s);
  }
  std::printf("connection reuse %s (connections <= threads)\n", held ? "holds" : "FAILS");
  return held ? 0 : 1;
}
