// Round trips of commands through the bridge, as the page makes them: 8 page
// threads hand calls to one event-loop thread, which runs invoke_handler; a
// quick command answers there, a slow one on the run time. Printed beside a
// reference run whose handler only answers "null" on the loop, so the ratio
// is what the bridge adds to the hand-over itself. A watchdog on the loop
// reports the longest time the loop was kept from running its timer.
//
// Figures: calls/s and latency percentiles per command; the longest loop
// stall (goal: no command blocks the loop more than 5 ms; a quick command's
// p99 at most 50 us).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "app/bridge.hpp"
#include "app/testing/app_fixture.hpp"

namespace {

using namespace velmarix;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr int kCalls = 10000;

struct Loop {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};
  std::atomic<long long> worst_stall_ns{0};
  std::atomic<long long> worst_call_ns{0};
  std::vector<double> call_us;  // written by the loop thread only
  std::atomic<bool> watching{true};
  asio::steady_timer timer{io};
  Clock::time_point due;

  void watch() {
    due = Clock::now() + std::chrono::milliseconds(1);
    timer.expires_at(due);
    timer.async_wait([this](std::error_code ec) {
      if (ec || !watching) return;
      long long late = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - due).count();
      long long seen = worst_stall_ns.load();
      while (late > seen && !worst_stall_ns.compare_exchange_weak(seen, late)) {
      }
      watch();
    });
  }
  ~Loop() {
    watching = false;
    asio::post(io, [this] { timer.cancel(); });
    guard.reset();
    thread.join();
  }
};

struct Result {
  double calls_per_s;
  double loop_p99_us;
  double p50_us;
  double p99_us;
  double max_stall_ms;
  double max_call_ms;
};

// `handle` runs on the loop thread for each call and must answer it once.
template <class Handle>
Result run(Handle handle) {
  Loop loop;
  asio::post(loop.io, [&] { loop.watch(); });
  std::vector<std::vector<double>> latencies(kThreads);
  auto start = Clock::now();
  std::vector<std::thread> page;
  for (int t = 0; t < kThreads; ++t) {
    page.emplace_back([&, t] {
      std::mutex m;
      std::condition_variable cv;
      for (int i = t; i < kCalls; i += kThreads) {
        bool done = false;
        auto sent = Clock::now();
        asio::post(loop.io, [&] {
          auto began = Clock::now();
          handle(app::Responder([&](app::Answer) {
            std::lock_guard lock(m);
            done = true;
            cv.notify_one();
          }));
          long long took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - began).count();
          loop.call_us.push_back(took / 1000.0);
          long long seen = loop.worst_call_ns.load();
          while (took > seen && !loop.worst_call_ns.compare_exchange_weak(seen, took)) {
          }
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
        latencies[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
      }
    });
  }
  for (auto& p : page) p.join();
  {
    // The loop may still be finishing the last call's bookkeeping.
    std::promise<void> drained;
    asio::post(loop.io, [&] { drained.set_value(); });
    drained.get_future().wait();
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all[static_cast<std::size_t>(p * (all.size() - 1))]; };
  std::sort(loop.call_us.begin(), loop.call_us.end());
  double loop_p99 = loop.call_us[static_cast<std::size_t>(0.99 * (loop.call_us.size() - 1))];
  return {kCalls / seconds,
          loop_p99,
          pct(0.5),
          pct(0.99),
          loop.worst_stall_ns.load() / 1e6,
          loop.worst_call_ns.load() / 1e6};
}

void print(const char* name, const Result& r, const Result& ref) {
  std::printf(
      "%-26s %10.0f calls/s  p50 %8.1f us  p99 %8.1f us  on loop p99 %7.1f us max %6.3f ms"
      "  loop stall max %6.2f ms  | p99 vs reference %.2fx\n",
      name, r.calls_per_s, r.p50_us, r.p99_us, r.loop_p99_us, r.max_call_ms, r.max_stall_ms, r.p99_us / ref.p99_us);
}

}  // namespace

int main() {
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) std::printf("load average at the start: %.1f\n", load[0]);
  app::testing::AppFixture fixture;
  Result reference = run([](app::Responder respond) { respond(app::Answer{true, "null"}); });
  std::printf("%-26s %10.0f calls/s  p50 %8.1f us  p99 %8.1f us  loop stall max %6.2f ms\n", "reference (answer null)",
              reference.calls_per_s, reference.p50_us, reference.p99_us, reference.max_stall_ms);
  for (const char* command : {"app_info", "installs", "access_token", "session"}) {
    Result r = run([&](app::Responder respond) {
      app::dispatch(*fixture.app, app::Invocation{command, nlohmann::json::object(), std::move(respond)});
    });
    print(command, r, reference);
  }
  // Signed in, the token comes from the cache (the profile that `session`
  // then asks the service for is a request of its own, so it is left out).
  app::testing::FixtureOptions signed_in;
  signed_in.signed_in = true;
  app::testing::AppFixture signed_in_fixture(signed_in);
  Result r = run([&](app::Responder respond) {
    app::dispatch(*signed_in_fixture.app,
                  app::Invocation{"access_token", nlohmann::json::object(), std::move(respond)});
  });
  print("access_token (signed in)", r, reference);
  return 0;
}
