// Reading a manifest of nearly 8 MiB (the largest the reader takes) with
// parse_manifest (JSON reading and every rule) and verify_envelope (signature,
// then the same reading), beside nlohmann's plain DOM parse of the same text
// in the same run: throughput and peak heap of each.
// Usage: bench_manifest [rounds] (default 5).

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "content/manifest.hpp"
#include "content/testing/sample_manifest.hpp"
#include "content/testing/signing.hpp"
#include "support/heap_meter.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmarix;

struct Figures {
  double seconds = 1e100;
  std::size_t peak_bytes = 0;
};

template <class F>
Figures measure(int rounds, F&& f) {
  Figures out;
  for (int i = 0; i < rounds; ++i) {
    const std::size_t base = heap_meter::current.load();
    heap_meter::reset_peak();
    auto start = Clock::now();
    f();
    out.seconds = std::min(out.seconds, std::chrono::duration<double>(Clock::now() - start).count());
    out.peak_bytes = std::max(out.peak_bytes, heap_meter::peak_since(base));
  }
  return out;
}

void print(const char* name, const Figures& f, double mb, const Figures& reference) {
  std::printf("%-28s %8.1f ms %8.1f MB/s  peak heap %7.1f MiB  time x%.2f  heap x%.2f of nlohmann\n", name,
              f.seconds * 1e3, mb / f.seconds, f.peak_bytes / 1048576.0, f.seconds / reference.seconds,
              static_cast<double>(f.peak_bytes) / reference.peak_bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  // The largest generated build of 4 files to 5 chunks whose text still fits.
  std::size_t files = 40000, chunks = 50000;
  std::string text;
  for (;;) {
    auto written = content::manifest_to_json(content::testing::generated_manifest(files, chunks));
    if (written) {
      text = std::move(*written);
      break;
    }
    files = files * 19 / 20;
    chunks = files * 5 / 4;
  }
  const double mb = text.size() / 1e6;
  std::printf("manifest: %zu files, %zu chunks, %zu bytes\n", files, chunks, text.size());

  const content::Envelope envelope = content::testing::sign_with_local_key(text);
  const auto keys = content::trusted_keys_from(std::string(content::testing::kLocalKeyId) + ":" +
                                               std::string(content::testing::kLocalPublicKey))
                        .value();

  bool ok = true;
  const Figures reference = measure(rounds, [&] {
    auto dom = nlohmann::json::parse(text);
    ok = ok && dom.is_object();
  });
  const Figures parse = measure(rounds, [&] { ok = ok && content::parse_manifest(text).has_value(); });
  const Figures verify = measure(rounds, [&] { ok = ok && content::verify_envelope(envelope, keys).has_value(); });
  if (!ok) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }

  std::printf("%-28s %8.1f ms %8.1f MB/s  peak heap %7.1f MiB\n", "nlohmann::json::parse (DOM)",
              reference.seconds * 1e3, mb / reference.seconds, reference.peak_bytes / 1048576.0);
  print("parse_manifest", parse, mb, reference);
  print("verify_envelope", verify, mb, reference);
  return 0;
}
