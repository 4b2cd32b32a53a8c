// Verification speed, printed beside reference runs over the same files in the
// same process:
// - deep verification of a generated build of about 1 GiB, in MB/s, against
//   b3sum (its default threads) hashing the same files; goal: ratio >= 0.8;
// - quick verification of 50,000 unchanged files, in microseconds per file,
//   against a bare metadata read (lstat) of each file.
//
// Both runs read from the page cache: every measurement is preceded by a pass
// over the same files, and each figure is the best of several rounds.
//
// Usage: bench_verify [--mib N] [--files N] [--rounds N] [--keep]

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "depot/blake3.hpp"
#include "depot/install_records.hpp"
#include "depot/manifest.hpp"
#include "depot/testing/signed_install.hpp"
#include "depot/testing/signing.hpp"
#include "depot/util.hpp"
#include "depot/verify.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace velmarix::depot;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kChunkSize = 4 * kMiB;

[[noreturn]] void die(const std::string& what) {
  std::cerr << "bench_verify: " << what << "\n";
  std::exit(1);
}

// Fast reproducible filler; its bytes only have to be different everywhere.
void fill(std::string& out, std::mt19937_64& rng) {
  for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
}

// A game folder with its installed.json, written directly (no chunk store, no
// install run) so that a large build is set up in seconds. `sizes` are the
// file sizes in the order given; files share the content chunks of `pool`
// when `pool` is not 0, otherwise every chunk is distinct.
class GeneratedInstall {
 public:
  GeneratedInstall(fs::path dir, const std::vector<std::uint64_t>& sizes, std::size_t pool)
      : dir_(std::move(dir)) {
    fs::remove_all(dir_);
    Manifest m;
    m.format = 1;
    m.game_id = "5a5a5a5a-0000-4000-8000-00000000bead";
    m.build_id = "6b6b6b6b-0000-4000-8000-00000000bead";
    m.platform = "linux-x86_64";
    m.version = "1.0.0";
    m.created_at = "2026-01-01T00:00:00Z";
    m.chunking = {"fastcdc-v2020", static_cast<std::uint32_t>(kMiB), static_cast<std::uint32_t>(kChunkSize),
                  static_cast<std::uint32_t>(4 * kChunkSize)};
    m.hash = "blake3";
    m.compression = "zstd";

    std::mt19937_64 rng(42);
    std::vector<std::string> pooled;
    for (std::size_t i = 0; i < pool; ++i) {
      std::string piece(std::max<std::uint64_t>(sizes.empty() ? 1 : *std::max_element(sizes.begin(), sizes.end()), 8),
                        '\0');
      fill(piece, rng);
      pooled.push_back(std::move(piece));
    }

    for (std::size_t i = 0; i < sizes.size(); ++i) {
      FileEntry file;
      char name[64];
      std::snprintf(name, sizeof name, "d%02zu/%05zu", i % 100, i);
      file.path = name;
      file.size = sizes[i];
      std::string content(sizes[i], '\0');
      if (pool != 0) {
        content.assign(pooled[i % pool], 0, sizes[i]);
      } else {
        fill(content, rng);
      }
      Blake3Hasher whole;
      whole.update(content);
      file.hash = whole.hex();
      for (std::uint64_t at = 0; at < content.size(); at += kChunkSize) {
        const std::string_view piece = std::string_view(content).substr(at, kChunkSize);
        file.parts.push_back({chunk_index(m, blake3_hex(piece), piece.size()), 0, piece.size()});
      }
      const fs::path target = dir_ / file.path;
      fs::create_directories(target.parent_path());
      std::ofstream(target, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
      bytes_ += sizes[i];
      m.files.push_back(std::move(file));
    }
    std::sort(m.files.begin(), m.files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    for (const auto& f : m.files) m.install_size += f.size;
    for (const auto& c : m.chunks) m.download_size += c.stored_size;
    m.launch.exe = m.files.front().path;

    auto text = manifest_to_json(m);
    if (!text) die("manifest: " + text.error().message());
    Installed record{testing::sign_with_local_key(*text), "stable", "2026-01-01T00:00:00Z", {}};
    for (const auto& f : m.files) {
      auto stamp = regular_file_stamp(dir_ / f.path);
      if (!stamp) die("no stamp for " + f.path);
      record.files.push_back({f.path, stamp->size, stamp->mtime_ns});
      paths_.push_back((dir_ / f.path).string());
    }
    if (auto w = write_file_atomic(state_dir_of(dir_) / "installed.json", installed_to_json(record)); !w) {
      die(w.error().message());
    }
  }

  const fs::path& dir() const { return dir_; }
  const std::vector<std::string>& paths() const { return paths_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::uint32_t chunk_index(Manifest& m, const std::string& hash, std::uint64_t size) {
    auto [it, added] = chunk_by_hash_.try_emplace(hash, static_cast<std::uint32_t>(m.chunks.size()));
    // The store is never read here: a stored size equal to the content size is
    // as good as any for verification.
    if (added) m.chunks.push_back({hash, size, size});
    return it->second;
  }

  fs::path dir_;
  std::vector<std::string> paths_;
  std::uint64_t bytes_ = 0;
  std::unordered_map<std::string, std::uint32_t> chunk_by_hash_;
};

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double best_of(int rounds, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) best = std::min(best, seconds_of(work));
  return best;
}

void verify_or_die(const fs::path& dir, const std::vector<TrustedKey>& keys, bool deep, std::size_t want_checked) {
  auto report = verify_install(dir, keys, deep);
  if (!report) die("verify: " + report.error().message());
  if (!report->mismatched.empty() || !report->missing.empty() || report->files_checked != want_checked) {
    die("verify found a damaged install");
  }
}

// b3sum over every file, its output discarded.
void run_b3sum(const std::vector<std::string>& paths) {
  std::vector<char*> argv;
  std::string prog = "b3sum";
  argv.push_back(prog.data());
  for (const auto& p : paths) argv.push_back(const_cast<char*>(p.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "b3sum", &actions, nullptr, argv.data(), environ) != 0) die("cannot start b3sum");
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) die("b3sum failed");
}

// About `total` bytes in files from 32 KiB to 8 MiB, the large files holding
// most of the bytes as in a real game.
std::vector<std::uint64_t> deep_sizes(std::uint64_t total) {
  const std::uint64_t shares[][2] = {{8 * kMiB, 8}, {kMiB, 4}, {128 * 1024, 2}, {32 * 1024, 2}};  // size, share of 16
  std::vector<std::uint64_t> sizes;
  for (const auto& [size, share] : shares) {
    for (std::uint64_t n = total * share / 16 / size; n > 0; --n) sizes.push_back(size);
  }
  std::shuffle(sizes.begin(), sizes.end(), std::mt19937_64(7));
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = 1024;
  std::size_t quick_files = 50000;
  int rounds = 3;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--mib" && i + 1 < argc) {
      mib = std::stoull(argv[++i]);
    } else if (a == "--files" && i + 1 < argc) {
      quick_files = std::stoull(argv[++i]);
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::stoi(argv[++i]);
    } else if (a == "--keep") {
      keep = true;
    } else {
      die("usage: bench_verify [--mib N] [--files N] [--rounds N] [--keep]");
    }
  }
  const fs::path root = fs::temp_directory_path() / ("velmarix-bench-verify-" + std::to_string(::getpid()));
  const auto keys = testing::local_trusted_keys();

  {
    std::cout << "generating a build of " << mib << " MiB...\n" << std::flush;
    GeneratedInstall build(root / "deep", deep_sizes(mib * kMiB), 0);
    const std::size_t n = build.paths().size();
    run_b3sum(build.paths());  // brings every file into the page cache
    double verify_s = 1e300, b3sum_s = 1e300;
    for (int r = 0; r < rounds; ++r) {  // interleaved, so that both see the same machine load
      verify_s = std::min(verify_s, seconds_of([&] { verify_or_die(build.dir(), keys, true, n); }));
      b3sum_s = std::min(b3sum_s, seconds_of([&] { run_b3sum(build.paths()); }));
    }
    const double mb = static_cast<double>(build.bytes()) / 1e6;
    std::printf("deep verification: %zu files, %.0f MB: %.0f MB/s\n", n, mb, mb / verify_s);
    std::printf("b3sum (same files): %.0f MB/s\n", mb / b3sum_s);
    std::printf("ratio deep verification / b3sum: %.2f (goal >= 0.80)\n", b3sum_s / verify_s);
  }

  {
    std::cout << "generating " << quick_files << " small files...\n" << std::flush;
    std::vector<std::uint64_t> sizes(quick_files);
    // Same size for the same pooled content, so the build has only 64 chunks.
    for (std::size_t i = 0; i < quick_files; ++i) sizes[i] = 256 + (i % 64) * 50;
    GeneratedInstall build(root / "quick", sizes, 64);
    const std::size_t n = build.paths().size();
    verify_or_die(build.dir(), keys, false, n);
    const double quick_s = best_of(rounds, [&] { verify_or_die(build.dir(), keys, false, n); });
    const double lstat_s = best_of(rounds, [&] {
      std::error_code ec;
      for (const auto& p : build.paths()) {
        if (!fs::is_regular_file(fs::symlink_status(p, ec))) die("missing " + p);
      }
    });
    std::printf("quick verification: %zu unchanged files: %.2f us per file\n", n, quick_s * 1e6 / n);
    std::printf("lstat of each file: %.2f us per file\n", lstat_s * 1e6 / n);
    std::printf("ratio quick verification / lstat: %.2f\n", quick_s / lstat_s);
  }

  if (!keep) fs::remove_all(root);
  return 0;
}
