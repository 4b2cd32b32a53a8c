// Verification speed, printed beside reference runs over the same files in the
// same process:
// - deep verification of a generated build of about 1 GiB (the install
//   benchmark's build), in MB/s, against b3sum (its default threads) hashing
//   the same files; goal: ratio >= 0.8;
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
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "base/blake3.hpp"
#include "install/install_records.hpp"
#include "content/manifest.hpp"
#include "content/testing/generated_build.hpp"
#include "content/testing/signed_install.hpp"
#include "content/testing/test_build.hpp"
#include "content/testing/signing.hpp"
#include "content/write_file_atomic.hpp"
#include "install/verify.hpp"
#include "support/timing.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace velmarix;

constexpr std::uint64_t kMiB = 1024 * 1024;

[[noreturn]] void die(const std::string& what) {
  std::cerr << "bench_verify: " << what << "\n";
  std::exit(1);
}

// Records the files under `dir` as the installed build of `manifest_text`
// (signed here with the local key), as a completed install would.
void record_installed(const fs::path& dir, const std::string& manifest_text) {
  auto manifest = content::parse_manifest(manifest_text);
  if (!manifest) die("manifest: " + manifest.error().message());
  install::Installed record{content::testing::sign_with_local_key(manifest_text), "stable", "2026-01-01T00:00:00Z", {}};
  for (const auto& f : manifest->files) {
    auto stamp = install::regular_file_stamp(dir / f.path);
    if (!stamp) die("no file at " + f.path);
    record.files.push_back({f.path, stamp->size, stamp->mtime_ns});
  }
  if (auto w =
          content::write_file_atomic(install::state_dir_of(dir) / "installed.json", install::installed_to_json(record));
      !w) {
    die(w.error().message());
  }
}

std::vector<std::string> file_paths(const fs::path& dir, const std::string& manifest_text) {
  std::vector<std::string> out;
  auto manifest = content::parse_manifest(manifest_text);
  if (!manifest) die("manifest: " + manifest.error().message());
  for (const auto& f : manifest->files) out.push_back((dir / f.path).string());
  return out;
}

// Many small files for the quick run. The install benchmark's build gives
// every file chunks of its own, and 50,000 of those would not fit the 8 MiB
// a manifest may have; here the files share 64 chunks and have short paths.
std::string make_small_files(const fs::path& dir, std::size_t count) {
  content::Manifest m;
  m.format = 1;
  m.game_id = "5a5a5a5a-0000-4000-8000-00000000bead";
  m.build_id = "6b6b6b6b-0000-4000-8000-00000000bead";
  m.platform = "linux-x86_64";
  m.version = "1.0.0";
  m.created_at = "2026-01-01T00:00:00Z";
  m.chunking = {"fastcdc-v2020", 4096, 4096, 4096};
  m.hash = "blake3";
  m.compression = "zstd";
  constexpr std::size_t kPool = 64;
  std::vector<std::string> contents;
  for (std::size_t k = 0; k < kPool; ++k) {
    contents.push_back(content::testing::random_content(256 + k * 50, k));
    const std::string hash = base::blake3_hex(contents.back());
    m.chunks.push_back({hash, contents.back().size(), contents.back().size()});
  }
  for (std::size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%02zu/%05zu", i % 100, i);
    const std::string& content = contents[i % kPool];
    content::testing::write_all(dir / name, content);
    m.files.push_back({name,
                       content.size(),
                       m.chunks[i % kPool].hash,
                       content::FileMode::File,
                       {{static_cast<std::uint32_t>(i % kPool), 0, content.size()}}});
  }
  std::sort(m.files.begin(), m.files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  for (const auto& f : m.files) m.install_size += f.size;
  for (const auto& c : m.chunks) m.download_size += c.stored_size;
  m.launch.exe = m.files.front().path;
  auto text = content::manifest_to_json(m);
  if (!text) die("manifest: " + text.error().message());
  return *text;
}

void verify_or_die(const fs::path& dir, const std::vector<content::TrustedKey>& keys, bool deep,
                   std::size_t want_checked) {
  auto report = install::verify_install(dir, keys, deep);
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
  const auto keys = content::testing::local_trusted_keys();

  {
    std::cout << "generating a build of " << mib << " MiB...\n" << std::flush;
    const fs::path work = root / "deep";
    const std::string manifest = content::testing::make_build(work, content::testing::plan_tree(mib * kMiB, 600));
    fs::remove_all(work / "chunks");  // only the installed tree is read here
    const fs::path dir = work / "tree";
    record_installed(dir, manifest);
    const auto paths = file_paths(dir, manifest);
    const std::size_t n = paths.size();
    std::uint64_t bytes = 0;
    for (const auto& p : paths) bytes += fs::file_size(p);

    run_b3sum(paths);  // brings every file into the page cache
    double verify_s = 1e300, b3sum_s = 1e300;
    for (int r = 0; r < rounds; ++r) {  // interleaved, so that both see the same machine load
      verify_s = std::min(verify_s, bench::seconds_of([&] { verify_or_die(dir, keys, true, n); }));
      b3sum_s = std::min(b3sum_s, bench::seconds_of([&] { run_b3sum(paths); }));
    }
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("deep verification: %zu files, %.0f MB: %.0f MB/s (best of %d)\n", n, mb, mb / verify_s, rounds);
    std::printf("b3sum, same files:  %.0f MB/s\n", mb / b3sum_s);
    std::printf("ratio deep verification / b3sum: %.2f (goal >= 0.80)\n", b3sum_s / verify_s);
  }

  {
    std::cout << "generating " << quick_files << " small files...\n" << std::flush;
    const fs::path dir = root / "quick";
    const std::string manifest = make_small_files(dir, quick_files);
    record_installed(dir, manifest);
    const auto paths = file_paths(dir, manifest);
    const std::size_t n = paths.size();
    verify_or_die(dir, keys, false, n);  // warms the caches
    const double quick_s = bench::best_seconds(rounds, [&] { verify_or_die(dir, keys, false, n); });
    const double lstat_s = bench::best_seconds(rounds, [&] {
      std::error_code ec;
      for (const auto& p : paths) {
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
