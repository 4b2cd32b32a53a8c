// A whole publication of a generated build (default 1 GiB, a few hundred
// files, half incompressible) to the fake service and fake storage over
// loopback: scan, declare, upload of every chunk, finalize and promote. Beside
// it, in the same run over the same tree: the folder scan alone, and a second
// publication of the same folder, for which the storage already holds every
// chunk. Rounds are interleaved and the best of each is kept.
//
//   bench_publish [MIB] [WORK_FOLDER] [ROUNDS]
//
// The publication re-reads, re-hashes and compresses every missing chunk on
// top of the scan, so it cannot match the scan; the goals are at least 0.7x
// the scan's throughput for the first publication and 0.9x for the second.
// Since the push makes every body afresh (the scan keeps none), even with
// transfers that cost nothing the first publication takes the scan plus the
// push alone: scan / (scan + push alone) is printed as that ceiling. The peak
// heap of the scan and of the first publication is printed beside each.
//
// The scan and the PUTs each keep nearly every processor busy, so the first
// publication's time follows its processor time: beside each part the
// processor seconds of the whole process (the fake service's threads
// included) are printed, and (scan + raw PUTs) / first publication in
// processor seconds is what the time ratio tends to when every part keeps
// all processors busy. The first publication is also split into its stages
// as its progress reports announce them.
//
// The fake storage runs on cpp-httplib, which reads a body 4 KiB at a time
// (a size built into the Debian library, so no definition of ours changes
// it), a poll and a recv for each piece, on the same cores as the client. So
// the first publication is also set against what that same fake takes from
// plain libcurl: PUTs of the same stored bodies, on as many kept-alive
// connections as the push has workers, timed alone. The scan plus those PUTs
// is the fastest first publication this fake allows.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <sys/resource.h>

#include "publish/build.hpp"
#include "service/testing/api_fixture.hpp"
#include "content/testing/generated_build.hpp"
#include "platform/fs.hpp"
#include "platform/processors.hpp"
#include "content/manifest.hpp"
#include "publish/push.hpp"
#include "publish/push_build.hpp"
#include "publish/testing/fake_publish_service.hpp"
#include "support/heap_meter.hpp"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace velmarix;

constexpr const char* kGame = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// User and system time of every thread of the process so far.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The folder's scan as a publication of the bench game starts it; a failed
// scan ends the run.
publish::ScannedBuild scan(const fs::path& tree, const std::string& exe) {
  publish::BuildInput input;
  input.game_id = kGame;
  input.platform = "linux-x86_64";
  input.version = "1.0.0";
  input.exe = exe;
  auto scanned = publish::build_manifest(tree, input, {}, nullptr);
  if (!scanned) fail("scan failed: " + scanned.error().message());
  return std::move(*scanned);
}

struct Timed {
  double seconds = 0;
  double cpu = 0;  // processor seconds over the same span
  std::size_t peak_heap = 0;
};

Timed scan_seconds(const fs::path& tree, const std::string& exe) {
  const std::size_t base = heap_meter::current.load();
  heap_meter::reset_peak();
  const double cpu = cpu_seconds();
  auto start = Clock::now();
  const auto scanned = scan(tree, exe);
  return {since(start), cpu_seconds() - cpu, heap_meter::peak_since(base)};
}

// Takes every chunk and keeps nothing: the push's own work (re-read, hash,
// compress) without any transfer.
class NullSink : public content::PublishSink {
 public:
  content::Result<std::vector<std::string>> declare(std::string_view text) override {
    auto m = content::parse_manifest(text);
    if (!m) return std::unexpected(m.error());
    std::vector<std::string> all;
    for (const auto& c : m->chunks) all.push_back(c.hash);
    return all;
  }
  content::Status upload(const std::string&, std::span<const std::byte>) override { return {}; }
  content::Result<content::FinalizedBuild> finalize() override {
    return content::FinalizedBuild{"b", "m", "ready", {}};
  }
};

Timed null_push_seconds(const fs::path& tree, const std::string& exe) {
  const auto scanned = scan(tree, exe);
  NullSink sink;
  const double cpu = cpu_seconds();
  auto start = Clock::now();
  auto pushed = publish::push_chunks(scanned, sink, {}, nullptr);
  Timed out{since(start), cpu_seconds() - cpu, 0};
  if (!pushed) fail("push failed: " + pushed.error().message());
  return out;
}

// The stages of a publication as its progress reports announce them.
constexpr std::array<std::string_view, 5> kStages = {"checking", "reading", "uploading", "finalizing", "publishing"};

struct Published {
  Timed timed;
  publish::PushResult result;
  // Seconds from the start to the first report of each of kStages; negative
  // for a stage that was never reported.
  std::array<double, kStages.size()> stage_start{};
};

// The stored body of every chunk of the build, as the push would send them.
std::vector<std::pair<std::string, std::vector<std::byte>>> stored_bodies(const fs::path& tree,
                                                                          const std::string& exe) {
  const auto scanned = scan(tree, exe);
  std::vector<std::pair<std::string, std::vector<std::byte>>> out;
  for (std::size_t i = 0; i < scanned.manifest.chunks.size(); ++i) {
    auto body = publish::read_chunk_for_upload(scanned, i);
    if (!body) fail("chunk read failed: " + body.error().message());
    out.emplace_back(scanned.manifest.chunks[i].hash, std::move(*body));
  }
  return out;
}

std::size_t ignore_answer(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Plain libcurl PUTs of `bodies` to the fake storage, one kept-alive handle per
// thread, no 100-continue wait: the transfer alone, without the client.
Timed raw_put_seconds(const std::string& base,
                      const std::vector<std::pair<std::string, std::vector<std::byte>>>& bodies, std::size_t threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const double cpu = cpu_seconds();
  auto start = Clock::now();
  {
    std::vector<std::jthread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        CURL* h = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, "Expect:");
        headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
        for (std::size_t i; (i = next.fetch_add(1)) < bodies.size();) {
          const auto& [hash, body] = bodies[i];
          const std::string url = base + "/storage/" + hash + "?sig=1&op=put";
          curl_easy_setopt(h, CURLOPT_URL, url.c_str());
          curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
          curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
          curl_easy_setopt(h, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body.data()));
          curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
          curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &ignore_answer);
          long status = 0;
          if (curl_easy_perform(h) != CURLE_OK || curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
              (status != 201 && status != 409)) {
            failed.store(true);
          }
        }
        curl_slist_free_all(headers);
        curl_easy_cleanup(h);
      });
    }
  }
  Timed out{since(start), cpu_seconds() - cpu, 0};
  if (failed.load()) fail("a raw PUT to the fake storage failed");
  return out;
}

Published publish_seconds(const service::ApiClientPtr& api, const fs::path& tree, const std::string& exe) {
  publish::PushRequest request{"", kGame, "bench-game", "beta", "1.0.0", exe, "2"};
  publish::PushOptions options;
  options.sink.poll_interval = std::chrono::milliseconds(1);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // Reports come from several workers at once; the first report of a stage
  // sets its slot, later ones find it set.
  std::array<std::atomic<double>, kStages.size()> stage_start;
  for (auto& slot : stage_start) slot.store(-1);
  Clock::time_point start;
  const auto on_report = [&](const publish::PushProgress& report) {
    const auto* stage = std::ranges::find(kStages, report.phase);
    if (stage == kStages.end()) return;
    double unset = -1;
    stage_start[static_cast<std::size_t>(stage - kStages.begin())].compare_exchange_strong(unset, since(start));
  };
  const std::size_t base = heap_meter::current.load();
  heap_meter::reset_peak();
  const double cpu = cpu_seconds();
  start = Clock::now();
  auto result = publish::push_build(api, tree, request, "0.2.3", cancel, on_report, options);
  Published out{{since(start), cpu_seconds() - cpu, heap_meter::peak_since(base)}, {}, {}};
  if (!result) fail("publication failed: " + result.error().text);
  out.result = std::move(*result);
  for (std::size_t i = 0; i < kStages.size(); ++i) out.stage_start[i] = stage_start[i].load();
  return out;
}

// "checking 0.003 s, reading 0.140 s, ...": how long each reported stage
// lasted, up to the next reported one or the end.
std::string stage_split(const Published& published) {
  std::string out;
  for (std::size_t i = 0; i < kStages.size(); ++i) {
    const double begin = published.stage_start[i];
    if (begin < 0) continue;
    double end = published.timed.seconds;
    for (std::size_t j = i + 1; j < kStages.size(); ++j) {
      if (published.stage_start[j] >= 0) {
        end = published.stage_start[j];
        break;
      }
    }
    char part[64];
    std::snprintf(part, sizeof part, "%s%.*s %.3f s", out.empty() ? "" : ", ", static_cast<int>(kStages[i].size()),
                  kStages[i].data(), end - begin);
    out += part;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const fs::path work = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) / "velmarix-publish-bench";
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 2;
  (void)platform::remove_tree(work);
  double start_load[1] = {0};
  if (::getloadavg(start_load, 1) == 1) std::printf("load average at the start: %.1f\n", start_load[0]);

  std::printf("generating %llu MiB tree...\n", static_cast<unsigned long long>(mib));
  const auto plan = content::testing::plan_tree(mib << 20, 400);
  content::testing::make_build(work, plan);
  (void)platform::remove_tree(work / "chunks");
  const fs::path tree = work / "tree";
  const std::string exe = plan.front().path;
  std::uint64_t bytes = 0;
  for (const auto& g : plan) bytes += g.size;
  const double mb = static_cast<double>(bytes) / 1e6;

  service::testing::FakeService service;
  service::testing::FakeStorage storage(service, work / "storage");
  publish::testing::FakePublishService publishing(service, storage,
                                                  publish::testing::PublishGameRecord{kGame, "bench-game"});
  auto api = service::testing::client_for(service, service::Credentials{service::Credentials::Token{"bench"}});

  (void)scan_seconds(tree, exe);  // warms the page cache
  const auto bodies = stored_bodies(tree, exe);
  std::uint64_t stored_bytes = 0;
  for (const auto& b : bodies) stored_bytes += b.second.size();
  // The fastest round of each part is kept, with its processor time.
  const Timed none{1e9, 0, 0};
  Timed scan = none, null_push = none, raw_put = none;
  Published first{none, {}, {}}, second{none, {}, {}};
  std::size_t scan_heap = 0, first_heap = 0;
  const auto keep_fastest = [](auto& best, auto measured, auto seconds) {
    if (seconds(measured) < seconds(best)) best = std::move(measured);
  };
  const auto timed = [](const Timed& t) { return t.seconds; };
  const auto published = [](const Published& p) { return p.timed.seconds; };
  const auto empty_storage = [&] {
    (void)platform::remove_tree(storage.folder());
    fs::create_directories(storage.folder());
  };
  for (int r = 0; r < rounds; ++r) {
    const Timed scanned = scan_seconds(tree, exe);
    scan_heap = std::max(scan_heap, scanned.peak_heap);
    keep_fastest(scan, scanned, timed);
    keep_fastest(null_push, null_push_seconds(tree, exe), timed);
    empty_storage();
    keep_fastest(raw_put, raw_put_seconds(service.base_url(), bodies, publish::kMaxUploadWorkers), timed);
    empty_storage();
    Published one = publish_seconds(api, tree, exe);
    first_heap = std::max(first_heap, one.timed.peak_heap);
    keep_fastest(first, std::move(one), published);
    keep_fastest(second, publish_seconds(api, tree, exe), published);
  }

  // "0.95 s cpu, 7.3 busy": processor seconds and the processors they kept
  // busy on average.
  const auto cpu = [](const Timed& t) {
    char text[64];
    std::snprintf(text, sizeof text, "cpu %.2f s, %.1f busy", t.cpu, t.cpu / t.seconds);
    return std::string(text);
  };
  const double reference = scan.seconds + raw_put.seconds;
  std::printf("tree: %.0f MB in %zu files, %llu chunks, %u processors\n", mb, plan.size(),
              static_cast<unsigned long long>(first.result.chunks_total), platform::logical_processor_count());
  std::printf("scan alone:                      %6.2f s  %8.1f MB/s  peak heap %.0f MiB  %s\n", scan.seconds,
              mb / scan.seconds, static_cast<double>(scan_heap) / (1 << 20), cpu(scan).c_str());
  std::printf("push alone, no transfer:         %6.2f s  %8.1f MB/s  %s\n", null_push.seconds, mb / null_push.seconds,
              cpu(null_push).c_str());
  std::printf("raw curl PUTs, same bodies, same fake (%zu connections): %6.2f s  %8.1f MB/s stored (%.0f MB)  %s\n",
              publish::kMaxUploadWorkers, raw_put.seconds, static_cast<double>(stored_bytes) / 1e6 / raw_put.seconds,
              static_cast<double>(stored_bytes) / 1e6, cpu(raw_put).c_str());
  std::printf("reference, scan + raw PUTs:      %6.2f s  %8.1f MB/s  cpu %.2f s\n", reference, mb / reference,
              scan.cpu + raw_put.cpu);
  std::printf(
      "first publication (%llu chunks up): %6.2f s  %8.1f MB/s  (%.0f MB stored sent)  peak heap %.0f MiB  %s\n",
      static_cast<unsigned long long>(first.result.chunks_uploaded), first.timed.seconds, mb / first.timed.seconds,
      static_cast<double>(first.result.bytes_uploaded) / 1e6, static_cast<double>(first_heap) / (1 << 20),
      cpu(first.timed).c_str());
  std::printf("  by stage: %s\n", stage_split(first).c_str());
  std::printf("second publication (%llu chunks up): %5.2f s  %8.1f MB/s  %s\n",
              static_cast<unsigned long long>(second.result.chunks_uploaded), second.timed.seconds,
              mb / second.timed.seconds, cpu(second.timed).c_str());
  std::printf("ratio first publication / scan:  %6.2fx (goal >= 0.7x)\n", scan.seconds / first.timed.seconds);
  std::printf(
      "ratio first publication / (scan + raw PUTs): %6.2fx (goal >= 0.9x; 1.0x: the client adds nothing on "
      "this fake)\n",
      reference / first.timed.seconds);
  std::printf(
      "  the same in processor seconds, (scan + raw PUTs) / first publication: %6.2fx (what the ratio tends to "
      "when every part keeps all processors busy)\n",
      (scan.cpu + raw_put.cpu) / first.timed.cpu);
  std::printf("ratio second publication / scan: %6.2fx (goal >= 0.9x)\n", scan.seconds / second.timed.seconds);
  std::printf("ratio push alone / scan:         %6.2fx (the push's own work, without transfers)\n",
              scan.seconds / null_push.seconds);
  std::printf("ceiling of first publication / scan with free transfers, scan / (scan + push alone): %6.2fx\n",
              scan.seconds / (scan.seconds + null_push.seconds));
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) std::printf("load average at the end: %.1f\n", load[0]);
  (void)platform::remove_tree(work);
  return 0;
}
