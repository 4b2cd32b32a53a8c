// verify_chunk on stored chunks of 1, 4 and 16 MiB, per core, beside the
// plain work it stands on: ZSTD_decompress into a ready buffer and BLAKE3 of
// the result, on the same bytes in the same run. Each size runs on one thread
// and then on every core at once (figures per core).
// Usage: bench_chunk [MiB of content per measurement] (default 512).

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "base/blake3.hpp"
#include "content/store.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmarix;

// Half random, half runs of text: compresses to about two thirds, like a mix
// of packed assets and plain data.
std::vector<std::byte> content_of(std::size_t size, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::byte> out(size);
  for (std::size_t i = 0; i < size; i += 4096) {
    const std::size_t end = std::min(size, i + 4096);
    const bool random = (i / 4096) % 2 == 0;
    for (std::size_t k = i; k < end; ++k) {
      out[k] = random ? static_cast<std::byte>(rng()) : static_cast<std::byte>("velmarix chunk "[k % 15]);
    }
  }
  return out;
}

// Seconds for `per_thread` calls of `work` on each of `threads` threads.
template <class F>
double run(unsigned threads, std::size_t per_thread, F&& work) {
  std::vector<std::thread> pool;
  std::atomic<unsigned> ready{0};
  std::atomic<bool> go{false};
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (std::size_t i = 0; i < per_thread; ++i) work();
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  auto start = Clock::now();
  go.store(true);
  for (auto& t : pool) t.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t budget_mib = argc > 1 ? std::max(16, std::atoi(argv[1])) : 512;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("cores: %u\n", cores);

  for (std::size_t mib : {1, 4, 16}) {
    const std::size_t size = mib << 20;
    const auto content = content_of(size, static_cast<unsigned>(mib));
    const auto stored = content::compress_chunk(content).value();
    const std::string hash = base::blake3_hex(std::span<const std::byte>(content));
    const std::size_t calls = std::max<std::size_t>(1, budget_mib / mib);

    std::atomic<bool> ok{true};
    auto ours = [&] {
      auto r = content::verify_chunk(stored, hash, size);
      if (!r) ok = false;
    };
    auto plain = [&] {
      thread_local std::vector<std::byte> buffer;
      buffer.resize(size);
      std::size_t n = ZSTD_decompress(buffer.data(), buffer.size(), stored.data(), stored.size());
      base::Blake3Hasher h;
      h.update(buffer.data(), n);
      if (h.hex() != hash) ok = false;
    };

    for (unsigned threads : {1u, cores}) {
      const std::size_t per_thread = std::max<std::size_t>(1, calls / threads);
      run(threads, 1, plain);  // warm caches and thread-local buffers
      const double t_plain = run(threads, per_thread, plain);
      const double t_ours = run(threads, per_thread, ours);
      const double mb = static_cast<double>(size) * per_thread / 1e6;  // per thread
      std::printf(
          "%2zu MiB chunk (stored %5.1f%%), %2u thread(s): verify_chunk %7.1f MB/s per core, "
          "zstd+blake3 %7.1f MB/s per core, ratio %.2f\n",
          mib, 100.0 * stored.size() / size, threads, mb / t_ours, mb / t_plain, t_plain / t_ours);
    }
    if (!ok) {
      std::fprintf(stderr, "a check failed\n");
      return 1;
    }
  }
  return 0;
}
