// hash_file throughput on a 1 GiB file served from the page cache, printed
// beside `b3sum --num-threads 1` hashing the same file in the same run.
// Usage: bench_hash_file [folder for the 1 GiB scratch file] (default: the
// system's temporary folder). Goal: ratio >= 0.9.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "content/hash_file.hpp"
#include "platform/file.hpp"
#include "support/timing.hpp"

namespace {

constexpr std::uint64_t kSize = std::uint64_t{1} << 30;
constexpr int kRounds = 5;

std::string run_b3sum(const std::filesystem::path& file) {
  std::string cmd = "b3sum --num-threads 1 --no-names '" + file.string() + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path file = dir / "velmarix-bench-hash-1gib.bin";

  {
    auto out = velmarix::platform::File::create_write(file);
    if (!out) {
      std::cerr << "cannot create " << file << ": " << out.error().message() << "\n";
      return 1;
    }
    std::vector<std::byte> block(1 << 20);
    std::mt19937_64 rng(1);
    for (std::uint64_t done = 0; done < kSize; done += block.size()) {
      for (auto& b : block) b = static_cast<std::byte>(rng());
      if (auto ec = out->write_all(block)) {
        std::cerr << "cannot write " << file << ": " << ec.message() << "\n";
        return 1;
      }
    }
  }

  std::string ours, theirs;
  // One untimed pass each brings the file into the page cache.
  ours = velmarix::content::hash_file(file).value_or("failed");
  theirs = run_b3sum(file);
  const double t_ours =
      bench::best_seconds(kRounds, [&] { ours = velmarix::content::hash_file(file).value_or("failed"); });
  const double t_theirs = bench::best_seconds(kRounds, [&] { theirs = run_b3sum(file); });
  fs::remove(file);

  const double gib = static_cast<double>(kSize) / (1 << 30);
  std::printf("hash_file                 %.3f s  %.2f GiB/s\n", t_ours, gib / t_ours);
  std::printf("b3sum --num-threads 1     %.3f s  %.2f GiB/s\n", t_theirs, gib / t_theirs);
  std::printf("ratio (hash_file / b3sum throughput): %.2f  (goal >= 0.90)\n", t_theirs / t_ours);
  if (ours != theirs) {
    std::printf("DIGESTS DIFFER: %s vs %s\n", ours.c_str(), theirs.c_str());
    return 1;
  }
  return 0;
}
