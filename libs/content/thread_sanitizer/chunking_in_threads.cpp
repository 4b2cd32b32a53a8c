// The chunking and hashing of a build as the publisher and the local
// service's seeding run them: several threads at once, none of which has
// hashed anything before. Built with ThreadSanitizer, which fails the run on
// any data race among them (the hash library's lazily set state included);
// each thread must also find the same chunks and hashes as the others.
#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/blake3.hpp"
#include "content/chunker.hpp"

namespace {

using velmarix::content::ChunkerParams;
using velmarix::content::FastCdc;

// Small sizes, so that a few hundred KiB give many chunks.
constexpr ChunkerParams kParams{4096, 16384, 65536, 1, 0};

std::vector<std::string> chunk_hashes(const FastCdc& cdc, const std::vector<std::byte>& data) {
  std::vector<std::string> hashes;
  const std::span<const std::byte> all(data);
  for (const auto& bounds : cdc.split(all)) {
    velmarix::base::Blake3Hasher hasher;
    hasher.update(all.subspan(bounds.offset, bounds.length));
    hashes.push_back(hasher.hex());
  }
  return hashes;
}

}  // namespace

int main() {
  auto cdc = FastCdc::create(kParams);
  if (!cdc) {
    std::fprintf(stderr, "the chunker refused its sizes\n");
    return 1;
  }
  std::vector<std::byte> data(512 * 1024);
  std::mt19937_64 random(7);
  for (auto& b : data) b = static_cast<std::byte>(random());

  constexpr int kThreads = 4;
  std::vector<std::vector<std::string>> found(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { found[t] = chunk_hashes(*cdc, data); });
  }
  for (auto& thread : threads) thread.join();

  const auto expected = chunk_hashes(*cdc, data);
  if (expected.size() < 8) {
    std::fprintf(stderr, "only %zu chunks: the data is not cut as the test expects\n", expected.size());
    return 1;
  }
  for (int t = 0; t < kThreads; ++t) {
    if (found[t] != expected) {
      std::fprintf(stderr, "thread %d found other chunks than the calling thread\n", t);
      return 1;
    }
  }
  std::printf("%d threads, %zu chunks each: the same\n", kThreads, expected.size());
  return 0;
}
