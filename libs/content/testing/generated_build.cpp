/*
 * Builds a synthetic game build: plan_tree picks file sizes and paths from a fixed seed, and
 * make_build writes those files, cuts each with the build chunking, stores every distinct chunk
 * compressed under its hash and returns the manifest as JSON. Six threads take files by an atomic
 * counter, and one mutex guards the shared chunk list and hash index, so a chunk found in several
 * files is stored once. Chunk indices follow the order in which threads first reach each chunk, so
 * they can differ between runs.
 */
#include "content/testing/generated_build.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <span>
#include <thread>

#include "base/blake3.hpp"
#include "content/chunker.hpp"
#include "content/manifest.hpp"
#include "content/store.hpp"
#include "content/testing/test_build.hpp"
#include "platform/mutex.hpp"

namespace velmarix::content::testing {

namespace fs = std::filesystem;

// Sizes spread over 4 KiB to 16 MiB on a log scale, scaled to the target total.
std::vector<Generated> plan_tree(std::uint64_t total, std::size_t count) {
  // A fixed seed gives the same plan for the same total and count on every run.
  std::mt19937_64 rng(42);
  std::vector<double> weights(count);
  double sum = 0;
  // For example rng() % 10000 == 5000 gives exp2(18), 262144; the weights are summed for scaling
  // below.
  for (auto& w : weights) sum += (w = std::exp2(12.0 + 12.0 * (rng() % 10000) / 10000.0));
  std::vector<Generated> out;
  for (std::size_t i = 0; i < count; ++i) {
    Generated g;
    // Shares are truncated, so the sizes can add up to slightly less than total; the max keeps
    // every file at least one byte.
    g.size = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(weights[i] / sum * static_cast<double>(total)));
    // Odd indices get compressible text, even ones random data.
    g.compressible = i % 2 == 1;
    g.path = "content/" + std::to_string(i % 17) + "/" + (g.compressible ? "text" : "data") + std::to_string(i) +
             (g.compressible ? ".txt" : ".pak");
    out.push_back(std::move(g));
  }
  // Files end up in path order, and the index i used in make_build is the sorted position.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return out;
}

// Writes the tree, cuts every file with the build chunking, stores the
// compressed chunks by hash and returns the manifest text.
std::string make_build(const fs::path& work, const std::vector<Generated>& plan) {
  const fs::path tree = work / "tree";
  const fs::path chunks = work / "chunks";
  fs::create_directories(chunks);
  auto cdc = FastCdc::create(kBuildChunking);
  // With no chunker there is no build to make, so the process stops.
  if (!cdc) std::abort();

  Manifest m;
  m.format = 1;
  m.game_id = "7f0c5b8e-3c1a-4d5e-9a7b-2f6e1d0c9b8a";
  m.build_id = "b0b0b0b0-0000-4000-8000-00000000beef";
  m.platform = "linux-x86_64";
  m.version = "bench";
  m.created_at = "2026-01-01T00:00:00Z";
  m.chunking = {"fastcdc-v2020", kBuildChunking.min, kBuildChunking.avg, kBuildChunking.max};
  m.hash = "blake3";
  m.compression = "zstd";
  m.files.resize(plan.size());

  platform::Mutex mu;  // guards m.chunks and the index below
  std::map<std::string, std::uint32_t> index;
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    // fetch_add hands each file index to exactly one thread; an index past the end ends that
    // worker.
    for (std::size_t i; (i = next.fetch_add(1)) < plan.size();) {
      const auto& g = plan[i];
      const std::string content = g.compressible ? text_content(g.size, i) : random_content(g.size, i);
      write_all(tree / g.path, content);
      // Each thread writes only its own presized m.files[i], so file entries need no lock.
      FileEntry& f = m.files[i];
      f.path = g.path;
      f.size = g.size;
      f.hash = base::blake3_hex(content);
      const auto bytes = std::as_bytes(std::span(content.data(), content.size()));
      for (const auto& cut : cdc->split(bytes)) {
        const auto piece = bytes.subspan(cut.offset, cut.length);
        const std::string hash = base::blake3_hex(piece);
        std::uint32_t chunk = 0;
        bool fresh = false;
        {
          platform::MutexLock lock(mu);
          // The first thread to see a hash claims the next chunk index; later threads reuse it.
          auto [it, inserted] = index.try_emplace(hash, static_cast<std::uint32_t>(m.chunks.size()));
          // stored_size stays 0 until the compressed body has been written below.
          if (inserted) m.chunks.push_back({hash, cut.length, 0});
          chunk = it->second;
          fresh = inserted;
        }
        // Only the thread that inserted the chunk compresses and writes it, outside the lock.
        if (fresh) {
          auto stored = compress_chunk(piece);
          if (!stored) std::abort();
          std::ofstream(chunks / hash, std::ios::binary)
              .write(reinterpret_cast<const char*>(stored->data()), static_cast<std::streamsize>(stored->size()));
          platform::MutexLock lock(mu);
          // Locked again because another thread's push_back may move m.chunks meanwhile.
          m.chunks[chunk].stored_size = stored->size();
        }
        // Each part covers one whole chunk from offset 0.
        f.parts.push_back({chunk, 0, cut.length});
      }
    }
  };
  std::vector<std::jthread> threads;
  for (int t = 0; t < 6; ++t) threads.emplace_back(worker);
  // Clearing joins every jthread, so all files and chunks are finished before the totals are
  // summed.
  threads.clear();

  for (const auto& f : m.files) m.install_size += f.size;
  for (const auto& c : m.chunks) m.download_size += c.stored_size;
  // The launch exe is the first file in path order, whatever its kind.
  m.launch.exe = m.files.front().path;
  auto text = manifest_to_json(m);
  if (!text) {
    std::cerr << "manifest: " << text.error().message() << "\n";
    std::exit(1);
  }
  return *text;
}

}  // namespace velmarix::content::testing
