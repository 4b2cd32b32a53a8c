// Telemetry queue: record latency from 8 threads, and flush throughput to
// the fake service on 127.0.0.1, with queues of 100, 1,000 and 10,000 events.
// Every record rewrites events.json, so its reference is one
// write_file_atomic of an events.json of the same size as the queue at the
// end, timed in the same process right after.
// Goals: record p99 <= 1.5x that write; flush >= 5,000 events/s.
// Usage: bench_telemetry_queue [sizes...] (default 100 1000 10000).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/testing/api_fixture.hpp"
#include "content/write_file_atomic.hpp"
#include "platform/testing/temp_dir.hpp"
#include "telemetry/telemetry.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using velmarix::platform::testing::TempDir;
using velmarix::service::testing::FakeAnswer;
using velmarix::service::testing::FakeService;
using velmarix::telemetry::Telemetry;

// Each queue size is spread over this many recording threads; see the split in run().
constexpr int kThreads = 8;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the vector by value, so sorting leaves the caller's copy untouched. Nearest rank with
// rounding: for 100 samples and p = 0.99 the index is 0.99 * 99 + 0.5 = 98.51, truncated to 98.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Result {
  double p50 = 0, p99 = 0, write = 0, flush_per_s = 0;
  std::size_t bytes = 0;
  bool ok = true;
};

// Records `events` events from kThreads threads and takes percentiles of each record's latency.
// Then times atomic writes of the resulting file as the reference, and finally flushes the whole
// queue to the fake service.
Result run(FakeService& service, int events) {
  TempDir dir;
  auto telemetry = Telemetry::open(dir.path(), "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", "0.4.2");
  telemetry->set_account("0190a1b2-c3d4-7e5f-8a9b-00000000000a");
  telemetry->set_locale("en");

  std::vector<std::vector<double>> latencies(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Spreads the remainder over the first threads: 100 events give 100 / 8 = 12 each, plus one
    // for threads 0 to 3, so 4 * 13 + 4 * 12 = 100.
    const int count = events / kThreads + (t < events % kThreads ? 1 : 0);
    // `t` and `count` are captured by value because the loop changes them. Each thread pushes only
    // to its own latencies[t], so no lock is needed.
    threads.emplace_back([&, t, count] {
      for (int i = 0; i < count; ++i) {
        nlohmann::json props = {{"bytes_total", 1'234'567'890}, {"channel", "stable"}, {"is_update", i % 2 == 0}};
        // The clock starts after the properties are built, so only record() itself is timed.
        const auto start = Steady::now();
        telemetry->record("game.download_started", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",
                          "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c", std::move(props));
        latencies[t].push_back(ms(Steady::now() - start));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());

  Result r;
  r.p50 = percentile(all, 0.50);
  r.p99 = percentile(all, 0.99);

  // The reference: the same bytes written once, the median of a few writes.
  const std::string text = read_file(telemetry->path());
  r.bytes = text.size();
  std::vector<double> writes;
  for (int i = 0; i < 7; ++i) {
    const auto start = Steady::now();
    if (!velmarix::content::write_file_atomic(dir.path() / "reference.json", text)) r.ok = false;
    writes.push_back(ms(Steady::now() - start));
  }
  // For 7 samples the median index is 0.5 * 6 + 0.5 = 3.5, truncated to 3, the middle of the
  // sorted writes.
  r.write = percentile(writes, 0.5);

  service.clear_requests();
  auto client = velmarix::service::testing::client_for(service);
  const auto start = Steady::now();
  auto sent = telemetry->flush(*client, true);
  const double secs = std::chrono::duration<double>(Steady::now() - start).count();
  // A run counts as good only if the flush reports every event sent and leaves nothing queued.
  if (!sent || *sent != static_cast<std::uint64_t>(events) || telemetry->has_queued()) r.ok = false;
  r.flush_per_s = events / secs;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {100, 1000, 10000};

  FakeService service;
  // The fake service answers every event POST with status 200 and this JSON body.
  service.set("POST", "/v1/events", FakeAnswer::json(200, R"({"accepted":50})"));

  std::printf("%8s %11s %10s %10s %14s %9s %12s %14s\n", "events", "json bytes", "record p50", "record p99",
              "write_atomic", "p99/write", "flush ev/s", "flush/5000");
  bool ok = true;
  for (int n : sizes) {
    const Result r = run(service, n);
    // One failed size makes the program exit with 1, but the remaining sizes still run and print.
    ok = ok && r.ok;
    std::printf("%8d %11zu %8.3fms %8.3fms %12.3fms %8.2fx %12.0f %13.2fx%s\n", n, r.bytes, r.p50, r.p99, r.write,
                r.p99 / r.write, r.flush_per_s, r.flush_per_s / 5000.0, r.ok ? "" : "  FAILED");
  }
  std::printf("goals: p99/write <= 1.50x, flush/5000 >= 1.00x (%d recording threads)\n", kThreads);
  return ok ? 0 : 1;
}
