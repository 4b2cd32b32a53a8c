// Installs a generated build of about 1 GiB (several hundred files, half
// incompressible, half compressible) from a local chunk folder into an empty
// folder with 8 and 32 workers, and prints MB/s of installed bytes and peak
// memory next to two references on the same tree and disk:
//   casync extract of the same tree from a casync store (chunk sizes
//   256K:1M:4M, zstd), followed by sync;
//   dd writing the same number of bytes with conv=fdatasync (the disk's limit).
// Every install's time includes flushing its files to the disk.
//
//   bench_install [WORK_FOLDER] [GIB] [ROUNDS]
// The work folder (default: the system temporary folder) needs about five
// times the build's size free. casync comes from Debian's casync package.
// VELMARIX_BENCH_STAGES=1 prints when each install stage starts;
// VELMARIX_BENCH_KEEP=1 keeps the work folder, so that one install can be run
// again under a profiler with --install-only WORK_FOLDER/velmarix-install-bench WORKERS.
//
//   bench_install --versus OTHER_BENCH WORK_FOLDER GIB ROUNDS WORKERS
// Puts this engine beside another build's: OTHER_BENCH is the bench_install
// (or, before the library split, bench_install_bench) of another commit, as
// bench/install_vs.sh builds it. Both install the same generated build in
// turns (this, other, this, other, ...) and the medians of their MB/s, CPU
// time and peak memory are printed side by side with the ratios.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/blake3.hpp"
#include "content/chunker.hpp"
#include "install/install.hpp"
#include "content/manifest.hpp"
#include "content/store.hpp"
#include "content/testing/folder_chunk_source.hpp"
#include "content/testing/generated_build.hpp"
#include "content/testing/test_build.hpp"
#include "support/timing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmarix;
using bench::Clock;
using bench::seconds_since;

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
  double cpu_seconds = 0;
  int status = -1;
  std::string output;
};

// Runs `argv` as a child process; its peak memory comes from the kernel. A
// forked child starts out as large as this process and the kernel keeps that
// as its peak through the exec, so this process stays small: it generates
// the build in a child of its own too.
Measure run_child(const std::vector<std::string>& args, bool timed_by_child) {
  int out[2];
  if (::pipe(out) != 0) std::abort();
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  Measure m;
  m.seconds = timed_by_child ? std::atof(text.c_str()) : seconds_since(start);
  m.peak_kib = usage.ru_maxrss;
  m.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  m.output = std::move(text);
  return m;
}

double run_shell(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::cerr << "failed: " << command << "\n";
    return -1;
  }
  return seconds_since(start);
}

// The child side: one install, its time printed on standard output.
int install_only(const fs::path& work, const std::string& workers) {
  const auto build = content::testing::verified_from_text(content::testing::read_all(work / "manifest.json"));
  content::testing::FolderChunkSource source(work / "chunks");
  install::InstallOptions options;
  options.channel = "stable";
  options.workers = static_cast<std::size_t>(std::stoul(workers));
  const auto start = Clock::now();
  std::atomic<int> stage{-1};
  options.progress = [&](const install::InstallProgress& p) {
    int seen = stage.load();
    while (seen < static_cast<int>(p.stage)) {
      if (stage.compare_exchange_weak(seen, static_cast<int>(p.stage))) {
        if (std::getenv("VELMARIX_BENCH_STAGES")) {
          std::cerr << "  stage " << static_cast<int>(p.stage) << " at " << seconds_since(start) << " s\n";
        }
        break;
      }
    }
  };
  auto report = install::install_build(work / "installed", build, source, options);
  const double s = seconds_since(start);
  if (!report) {
    std::cerr << report.error().message() << "\n";
    return 1;
  }
  std::cout << s << "\n";
  return 0;
}

// Writes the generated build into `work` (tree, chunk folder, manifest.json)
// and returns the bytes an install of it places.
std::uint64_t generate_here(const fs::path& work, double gib) {
  const auto total = static_cast<std::uint64_t>(gib * 1024 * 1024 * 1024);
  fs::remove_all(work);
  fs::create_directories(work);
  std::cout << "generating " << gib << " GiB in " << work << " ..." << std::endl;
  const auto plan = content::testing::plan_tree(total, 600);
  const std::string manifest = content::testing::make_build(work, plan);
  content::testing::write_all(work / "manifest.json", manifest);
  const auto parsed = content::parse_manifest(manifest);
  std::cout << parsed->files.size() << " files, " << parsed->chunks.size() << " chunks, " << parsed->install_size
            << " bytes installed, " << parsed->download_size << " bytes stored" << std::endl;
  return parsed->install_size;
}

// generate_here in a child process (see run_child).
std::uint64_t generate(const fs::path& work, double gib) {
  const Measure m = run_child({"/proc/self/exe", "--generate", work.string(), std::to_string(gib)}, false);
  std::cout << m.output << std::flush;
  const auto last = m.output.rfind("bytes installed");
  if (m.status != 0 || last == std::string::npos) {
    std::cerr << "generating the build failed\n";
    std::exit(1);
  }
  const auto start = m.output.rfind(", ", last);
  return std::stoull(m.output.substr(start + 2, last - start - 2));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1.0 : v[v.size() / 2];
}

// One install by `exe` (this program or another build's benchmark, which
// takes the same --install-only arguments) into a fresh folder.
Measure one_install(const std::string& exe, const fs::path& work, const std::string& workers) {
  fs::remove_all(work / "installed");
  run_shell("sync");
  return run_child({exe, "--install-only", work.string(), workers}, true);
}

int versus(const std::string& other, const fs::path& work, double gib, int rounds, const std::string& workers) {
  const std::uint64_t bytes = generate(work, gib);
  run_shell("sync");
  const auto mbps = [&](double s) { return static_cast<double>(bytes) / 1e6 / s; };
  struct Side {
    const char* name;
    std::string exe;
    std::vector<double> mbps, cpu, peak_mib;
    int failed = 0;
  };
  Side sides[] = {{"this", "/proc/self/exe", {}, {}, {}}, {"other", other, {}, {}, {}}};
  std::cout.setf(std::ios::fixed);
  for (int round = 0; round < rounds; ++round) {
    std::cout << "round " << round + 1 << ":";
    for (Side& side : sides) {
      const Measure m = one_install(side.exe, work, workers);
      std::cout.precision(1);
      if (m.status != 0) {
        ++side.failed;
        std::cout << "  " << side.name << " failed (status " << m.status << ")";
        continue;
      }
      side.mbps.push_back(mbps(m.seconds));
      side.cpu.push_back(m.cpu_seconds);
      side.peak_mib.push_back(static_cast<double>(m.peak_kib) / 1024);
      std::cout << "  " << side.name << " " << mbps(m.seconds) << " MB/s cpu ";
      std::cout.precision(2);
      std::cout << m.cpu_seconds << " s peak " << std::lround(static_cast<double>(m.peak_kib) / 1024) << " MiB";
    }
    std::cout << std::endl;
  }
  fs::remove_all(work / "installed");

  const auto range = [](const std::vector<double>& v, int precision) {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(precision);
    out << median(v) << " (" << *std::min_element(v.begin(), v.end()) << "-" << *std::max_element(v.begin(), v.end())
        << ")";
    return out.str();
  };
  std::cout << "medians (min-max) of " << rounds << " alternating rounds, " << workers << " workers, " << bytes
            << " bytes:\n";
  for (const Side& side : sides) {
    if (side.mbps.empty()) {
      std::cout << side.name << ": every install failed\n";
      continue;
    }
    std::cout << side.name << ":" << std::string(7 - std::strlen(side.name), ' ') << range(side.mbps, 1)
              << " MB/s, cpu " << range(side.cpu, 2) << " s, peak " << range(side.peak_mib, 0) << " MiB\n";
  }
  if (sides[0].mbps.empty() || sides[1].mbps.empty()) return 1;
  std::cout.precision(2);
  std::cout << "this / other: speed " << median(sides[0].mbps) / median(sides[1].mbps) << "x (goal >= 1), cpu "
            << median(sides[0].cpu) / median(sides[1].cpu) << "x (goal <= 1.1), peak "
            << median(sides[0].peak_mib) / median(sides[1].peak_mib) << "x (goal <= 1)\n";
  if (!std::getenv("VELMARIX_BENCH_KEEP")) fs::remove_all(work);
  return sides[0].failed + sides[1].failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--install-only") return install_only(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--generate") {
    generate_here(argv[2], std::atof(argv[3]));
    return 0;
  }
  if (argc == 7 && std::string(argv[1]) == "--versus") {
    return versus(argv[2], fs::path(argv[3]) / "velmarix-install-bench", std::atof(argv[4]),
                  std::max(1, std::atoi(argv[5])), argv[6]);
  }

  const fs::path work = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / "velmarix-install-bench";
  const double gib = argc > 2 ? std::atof(argv[2]) : 1.0;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const std::uint64_t bytes = generate(work, gib);

  const std::string store = (work / "casync.castr").string();
  const std::string index = (work / "tree.caidx").string();
  const bool have_casync =
      run_shell("casync make --store=" + store + " --chunk-size=262144:1048576:4194304 --compression=zstd " + index +
                " " + (work / "tree").string() + " >/dev/null") >= 0;
  run_shell("sync");

  const auto mbps = [&](double s) { return static_cast<double>(bytes) / 1e6 / s; };
  // The disk of a shared machine is noisy: every figure is the median of
  // several rounds that interleave the runs.
  std::vector<double> dd_times, casync_times;
  std::map<std::string, std::vector<Measure>> installs;
  for (int round = 0; round < rounds; ++round) {
    // The disk's own limit for the same number of bytes.
    const std::string dd_file = (work / "dd.bin").string();
    dd_times.push_back(run_shell("dd if=/dev/zero of=" + dd_file +
                                 " bs=4M count=" + std::to_string((bytes + (4u << 20) - 1) / (4u << 20)) +
                                 " conv=fdatasync status=none"));
    fs::remove(dd_file);
    run_shell("sync");
    if (have_casync) {
      const std::string out = (work / "casync-out").string();
      casync_times.push_back(
          run_shell("casync extract --store=" + store + " " + index + " " + out + " >/dev/null && sync"));
      fs::remove_all(out);
      run_shell("sync");
    }
    for (const char* workers : {"8", "32"}) installs[workers].push_back(one_install("/proc/self/exe", work, workers));
  }

  const double dd = median(dd_times);
  const double casync = median(casync_times);
  std::cout.setf(std::ios::fixed);
  std::cout.precision(1);
  std::cout << "medians of " << rounds << " rounds\n";
  std::cout << "dd + fdatasync:          " << mbps(dd) << " MB/s\n";
  if (casync > 0) std::cout << "casync extract + sync:   " << mbps(casync) << " MB/s\n";
  for (const char* workers : {"8", "32"}) {
    std::vector<double> times;
    long peak = 0;
    double cpu = 0;
    for (const auto& m : installs[workers]) {
      if (m.status != 0) continue;
      times.push_back(m.seconds);
      peak = std::max(peak, m.peak_kib);
      cpu = std::max(cpu, m.cpu_seconds);
    }
    if (times.empty()) {
      std::cout << "install with " << workers << " workers failed\n";
      continue;
    }
    const double t = median(times);
    std::cout.precision(1);
    std::cout << "install, " << workers << " workers:" << std::string(workers[1] ? 1 : 2, ' ') << "  " << mbps(t)
              << " MB/s, peak memory " << peak / 1024 << " MiB, cpu up to " << cpu << " s\n";
    std::cout.precision(2);
    if (casync > 0) std::cout << "  ratio to casync extract + sync: " << casync / t << " (goal >= 1.5)\n";
    std::cout << "  ratio to dd + fdatasync:        " << dd / t << " (goal >= 0.8)\n";
  }
  if (!std::getenv("VELMARIX_BENCH_KEEP")) fs::remove_all(work);
  return 0;
}
