// Folder scan throughput and memory, beside two reference runs over the same
// tree in the same run: `casync make` (content-defined chunking with the same
// sizes, zstd-compressed store) and `zstd -3 -T8` over the concatenated files.
//
//   bench_scan [--dir PATH] [--gib N] [--repeat N]
//
// The tree (about N GiB, several hundred files, half incompressible, half
// text-like) is generated once under PATH and reused by later runs. Every
// measured run is its own process, so that its peak resident memory is its
// own; the page cache is warmed first so that all runs read from memory.

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "publish/build.hpp"
#include "platform/processors.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Outcome of one measured child run; `ok` starts false, so a run that never happened (for example
// `--repeat 0`) reads as failed.
struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system, of the process and all it waited for
  long peak_kib = 0;
  bool ok = false;
};

// Advances `s` and mixes it into a 64-bit value, so one state variable yields a reproducible
// stream for both fillers.
std::uint64_t splitmix(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

void fill_random(std::vector<char>& buf, std::uint64_t& state) {
  // Fills whole 8-byte words only; bytes past the last multiple of 8 are not written here.
  for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
    std::uint64_t v = splitmix(state);
    std::memcpy(buf.data() + i, &v, 8);
  }
}

// Words drawn from a small vocabulary with a skewed distribution: compresses
// roughly like logs or game scripts.
void fill_text(std::vector<char>& buf, std::uint64_t& state) {
  static const char* kWords[] = {"the",    "player", "enemy", "spawn", "level", "texture", "shader", "vertex",
                                 "update", "render", "audio", "load",  "save",  "error",   "=",      "{",
                                 "}",      "0.5",    "1024",  "true",  "false", "mesh",    "anim",   "frame"};
  std::size_t i = 0;
  while (i < buf.size()) {
    std::uint64_t r = splitmix(state);
    // When bit 60 of `r` is set, any of the 24 words may be picked; otherwise only one of the
    // first six is, which skews the text toward a few frequent words.
    const char* w = kWords[(r >> 60 & 1) ? r % 24 : (r >> 8) % 6];
    std::size_t n = std::strlen(w);
    for (std::size_t k = 0; k < n && i < buf.size(); ++k) buf[i++] = w[k];
    // A newline follows about one word in eleven, a space follows the rest.
    if (i < buf.size()) buf[i++] = (r >> 20) % 11 == 0 ? '\n' : ' ';
    // About one word in seven is followed by an 8-digit hex token; `i + 8 < size` leaves room for
    // snprintf's terminating null at `i + 8`, which the next write then overwrites.
    if ((r >> 32) % 7 == 0 && i + 8 < buf.size()) {
      i += static_cast<std::size_t>(std::snprintf(buf.data() + i, 9, "%08x", static_cast<unsigned>(r >> 40)));
    }
  }
}

std::vector<fs::path> list_files(const fs::path& tree) {
  std::vector<fs::path> files;
  // Only regular files are kept, so directories do not enter the byte count or the file list
  // handed to zstd.
  for (const auto& e : fs::recursive_directory_iterator(tree)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  // Sorting gives a fixed order, so cache warming and the concatenation fed to zstd read the files
  // in the same sequence each run.
  std::sort(files.begin(), files.end());
  return files;
}

// Rebuilds the tree from scratch with fixed seeds, so the same target always gives the same files.
void generate(const fs::path& tree, std::uint64_t target) {
  fs::remove_all(tree);
  fs::create_directories(tree);
  std::uint64_t state = 20261213;
  std::mt19937_64 rng(7);
  // Sizes are log-uniform between 1 KiB and 24 MiB, so small files are as common per decade as
  // large ones.
  std::uniform_real_distribution<double> log_size(std::log(1024.0), std::log(24.0 * 1024 * 1024));
  std::uint64_t written = 0;
  std::vector<char> buf;
  for (int n = 0; written < target; ++n) {
    std::uint64_t size = static_cast<std::uint64_t>(std::exp(log_size(rng)));
    // The last file is cut to the bytes still missing: with 1,000 bytes left and a drawn size of 5
    // MiB, it gets 1,000 bytes and the total hits `target` exactly.
    size = std::min(size, target - written);
    // File 0 is `game.exe`, the name scan_only passes as the executable; the others spread over 7
    // x 3 subfolders.
    fs::path path = n == 0 ? tree / "game.exe"
                           : tree / ("pak" + std::to_string(n % 7)) / ("part" + std::to_string(n % 3)) /
                                 ("file" + std::to_string(n) + ((n % 2) ? ".bin" : ".txt"));
    fs::create_directories(path.parent_path());
    buf.resize(size);
    // Odd-numbered files (.bin) get random bytes and even-numbered ones (.txt) get text, the
    // half-and-half mix the header describes.
    if (n % 2) {
      fill_random(buf, state);
    } else {
      fill_text(buf, state);
    }
    std::ofstream(path, std::ios::binary).write(buf.data(), static_cast<std::streamsize>(buf.size()));
    written += size;
  }
}

std::uint64_t warm_cache(const std::vector<fs::path>& files) {
  std::uint64_t total = 0;
  std::vector<char> buf(1 << 20);
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) total += in.gcount();
  }
  // The total read is the byte count every MB/s figure divides by.
  return total;
}

// Runs argv in a child, optionally confined to `cpus` processors, and measures
// its wall time and peak resident memory (which for a shell pipeline is that
// of its largest member).
Run measure(const std::vector<std::string>& argv, int cpus) {
  Run run;
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    // With `cpus > 0` the child keeps only the first `cpus` processors it is allowed to run on; 0
    // leaves its affinity unchanged.
    if (cpus > 0) {
      cpu_set_t allowed, chosen;
      CPU_ZERO(&chosen);
      ::sched_getaffinity(0, sizeof allowed, &allowed);
      for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cpus; ++c) {
        if (CPU_ISSET(c, &allowed)) CPU_SET(c, &chosen), ++taken;
      }
      ::sched_setaffinity(0, sizeof chosen, &chosen);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached only if execvp fails; exit code 127 makes the run count as not ok.
    std::_Exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // On Linux `ru_maxrss` is in KiB, and wait4 reports it for the waited child.
  run.peak_kib = usage.ru_maxrss;
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  run.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
  // Only a normal exit with status 0 counts as success; a signal or nonzero exit marks the run
  // failed.
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

Run best_of(int repeat, const std::vector<std::string>& argv, int cpus) {
  Run best;
  for (int i = 0; i < repeat; ++i) {
    Run r = measure(argv, cpus);
    // The first failed repetition is returned at once, so a broken command is not rerun `repeat`
    // times.
    if (!r.ok) return r;
    // The fastest successful repetition wins, with its own memory and processor figures.
    if (!best.ok || r.seconds < best.seconds) best = r;
  }
  return best;
}

// Entry point of the child process: scans the tree and prints its summary to stderr, keeping
// stdout free.
int scan_only(const fs::path& tree) {
  velmarix::publish::BuildInput input;
  input.game_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  input.platform = "windows-x86_64";
  input.version = "1.0.0";
  input.exe = "game.exe";
  auto scanned = velmarix::publish::build_manifest(tree, input, {}, nullptr);
  if (!scanned) {
    std::cerr << "scan failed: " << scanned.error().message() << "\n";
    return 1;
  }
  std::cerr << "  (" << velmarix::platform::logical_processor_count() << " processors, "
            << scanned->manifest.chunks.size() << " chunks, download_size " << scanned->manifest.download_size
            << ", install_size " << scanned->manifest.install_size << ")\n";
  return 0;
}

std::string line(const char* name, const Run& r, std::uint64_t bytes) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(1);
  out << name;
  if (!r.ok) {
    out << "FAILED";
    return out.str();
  }
  // `peak_kib / 1024` is integer division, so peak memory is shown in whole MiB rounded down.
  out << r.seconds << " s  " << bytes / 1e6 / r.seconds << " MB/s  peak " << r.peak_kib / 1024 << " MiB  cpu "
      << r.cpu_seconds << " s";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = fs::temp_directory_path() / "velmarix-scan-bench";
  double gib = 1.0;
  int repeat = 2;
  // Options are read in pairs, so a flag given without a value at the end is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    // The benchmark re-executes itself with this flag, so each scan runs in its own process and
    // gets its own peak memory and affinity.
    if (a == "--scan-only") return scan_only(argv[i + 1]);
    if (a == "--dir") dir = argv[i + 1];
    if (a == "--gib") gib = std::stod(argv[i + 1]);
    if (a == "--repeat") repeat = std::stoi(argv[i + 1]);
  }
  const fs::path tree = dir / "tree";
  const std::uint64_t target = static_cast<std::uint64_t>(gib * (1ull << 30));
  // The stamp's name holds the byte target, so asking for a different size regenerates the tree
  // while the same size reuses it.
  const fs::path stamp = dir / ("generated-" + std::to_string(target));
  if (!fs::exists(stamp)) {
    std::cout << "generating " << target << " bytes under " << tree << "\n";
    fs::create_directories(dir);
    generate(tree, target);
    std::ofstream(stamp).put('\n');
  }
  const auto files = list_files(tree);
  // Reads every file once so the measured runs read from the page cache and not from disk.
  const std::uint64_t bytes = warm_cache(files);
  std::cout << "tree: " << tree << ": " << files.size() << " files, " << bytes << " bytes\n";

  const std::string self = fs::read_symlink("/proc/self/exe");
  // The same scan is pinned to 1 and then to 8 processors for the scaling ratio printed below.
  Run one = best_of(repeat, {self, "--scan-only", tree.string()}, 1);
  Run eight = best_of(repeat, {self, "--scan-only", tree.string()}, 8);

  const fs::path store = dir / "casync.castr";
  // The store and index are removed inside the measured command so each repetition starts empty,
  // and again after the runs to free the space.
  const std::string casync = "rm -rf '" + store.string() + "' '" + dir.string() +
                             "/out.caidx' && casync make --store='" + store.string() +
                             "' --chunk-size=262144:1048576:4194304 --compression=zstd '" + dir.string() +
                             "/out.caidx' '" + tree.string() + "' >/dev/null";
  Run ca = best_of(repeat, {"sh", "-c", casync}, 0);
  fs::remove_all(store);

  std::string list = (dir / "files.txt").string();
  {
    std::ofstream out(list);
    for (const auto& f : files) out << f.string() << '\n';
  }
  // The list is turned into NUL-separated names for `xargs -0`, so paths with spaces reach cat as
  // single arguments.
  Run z =
      best_of(repeat, {"sh", "-c", "tr '\\n' '\\0' < '" + list + "' | xargs -0 cat | zstd -3 -T8 -c >/dev/null"}, 0);

  std::cout << line("scan, 1 worker       ", one, bytes) << "\n"
            << line("scan, 8 workers      ", eight, bytes) << "\n"
            << line("casync make 256K:1M:4M zstd ", ca, bytes) << "\n"
            << line("zstd -3 -T8 (cat | zstd)    ", z, bytes) << "\n";
  std::cout.setf(std::ios::fixed);
  std::cout.precision(2);
  if (eight.ok && ca.ok) {
    std::cout << "ratio scan(8) / casync make : " << ca.seconds / eight.seconds << "x (goal >= 4x)\n";
  }
  if (eight.ok && z.ok) {
    std::cout << "ratio scan(8) / zstd -3 -T8 : " << z.seconds / eight.seconds << "x (goal >= 0.6x)\n";
  }
  if (one.ok && eight.ok) {
    std::cout << "ratio scan(8) / scan(1)     : " << one.seconds / eight.seconds << "x\n";
  }
  // Wall-clock ratios only mean something on an otherwise idle machine; the
  // processor time spent per byte does not depend on what else runs.
  if (one.ok && ca.ok && z.ok) {
    std::cout << "cpu per byte, casync make / scan : " << ca.cpu_seconds / eight.cpu_seconds << "x\n"
              << "cpu per byte, zstd -3 -T8 / scan : " << z.cpu_seconds / eight.cpu_seconds << "x\n";
  }
  // The load average is shown so that wall-clock ratios from a busy machine can be told apart.
  const double load = [] {
    double l[1] = {0};
    return ::getloadavg(l, 1) == 1 ? l[0] : 0.0;
  }();
  std::cout << "load average at the end: " << load << " on " << velmarix::platform::logical_processor_count()
            << " processors\n";
  // The exit status reflects only the two scan runs; failed reference tools are reported but do
  // not fail the benchmark.
  return one.ok && eight.ok ? 0 : 1;
}
