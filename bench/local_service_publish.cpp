// A publication of many small files to the local service, set against the
// install of the same build from it. A local service runs in-process on free
// ports over a fresh data folder; its seeded creator publishes a generated
// folder (default 20,000 files of 17 KiB of incompressible data, one chunk
// each) to the Beta channel of the seeded draft game with the client's
// publish library (scan, declaration, one upload per chunk, finalize,
// promotion), then installs that build with the client's install library
// from the same service (8 workers). Both move every chunk once over
// loopback through the same service, so a publication should take about
// as long as an install: the goal is publication / install at most 1.5.
// Each round publishes to a fresh service and installs from it; the ratio
// is of the best publication and the best install of the rounds (the
// least disturbed by whatever else the disk is doing), and every round's
// figures are printed too.
// Whatever a chunk upload costs in the service beyond the install's chunk
// download shows as the ratio growing with the file count.
//
//   bench_local_service_publish [FILES] [KIB_PER_FILE] [WORK_FOLDER] [ROUNDS=3]

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "content/manifest.hpp"
#include "local-service/seed.hpp"
#include "local-service/service.hpp"
#include "platform/fs.hpp"
#include "publish/push_build.hpp"
#include "service/endpoints.hpp"
#include "service/remote.hpp"
#include "service/testing/memory_token_store.hpp"
#include "service/tokens.hpp"
#include "support/install_timing.hpp"
#include "support/timing.hpp"

namespace {
namespace fs = std::filesystem;
using namespace velmarix;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// `files` files of `bytes` each, every one different and incompressible, in
// folders of 500, and the program players launch.
void write_folder(const fs::path& root, std::uint64_t files, std::uint64_t bytes) {
  fs::create_directories(root);
  std::ofstream(root / "run.sh") << "#!/bin/sh\necho bench\n";
  fs::permissions(root / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  std::vector<std::uint64_t> words((bytes + 7) / 8);
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::uint64_t i = 0; i < files; ++i) {
    for (auto& w : words) {
      // splitmix64
      std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      w = z ^ (z >> 31);
    }
    const fs::path dir = root / ("part-" + std::to_string(i / 500));
    if (i % 500 == 0) fs::create_directories(dir);
    std::ofstream out(dir / ("file-" + std::to_string(i) + ".bin"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(bytes));
    if (!out) fail("cannot write the build folder");
  }
}

service::ApiClientPtr signed_in(const local_service::LocalService& service, const std::string& email) {
  auto api =
      service::new_api_client(service.api_base(), "velmarix-client/bench",
                              {service::Credentials::Stored{std::make_shared<service::testing::MemoryTokenStore>()}});
  if (!api) fail(api.error().message());
  if (auto in = service::dev_login(**api, email, "0f8fad5b-d9cb-469f-a165-70867728950e", "launcher"); !in) {
    fail("cannot sign " + email + " in: " + in.error().message());
  }
  return *api;
}

// One publication of the folder to a fresh service, and the install of the
// build it made.
struct Round {
  double publish_s = 0;
  double install_s = 0;
  // When each stage of the publication began, as its progress reports say.
  std::vector<std::pair<std::string, double>> stages;
  std::uint64_t files = 0, install_size = 0, chunks = 0, manifest_size = 0;
};

Round run_round(const fs::path& work) {
  (void)platform::remove_tree(work / "data");
  (void)platform::remove_tree(work / "install");
  local_service::ServiceOptions options;
  options.data_dir = work / "data";
  options.api_port = 0;
  options.web_port = 0;
  auto service = local_service::LocalService::start(options);
  if (!service) fail(service.error());
  auto creator = signed_in(**service, local_service::kCreatorEmail);
  auto game = service::get_publish_game(*creator, "hollow-signal");
  if (!game) fail(game.error().message());

  Round round;
  const publish::PushRequest request{"bench", game->id, "hollow-signal", "beta", "1.0.0", "run.sh", "2026-01"};
  std::mutex stages_mutex;
  const auto start = bench::Clock::now();
  auto pushed =
      publish::push_build(creator, work / "folder", request, "0.1.0", nullptr, [&](const publish::PushProgress& p) {
        std::lock_guard lock(stages_mutex);
        if (round.stages.empty() || round.stages.back().first != p.phase) {
          round.stages.emplace_back(p.phase, bench::seconds_since(start));
        }
      });
  round.publish_s = bench::seconds_since(start);
  if (!pushed) fail("publication failed: " + pushed.error().text);
  if (!pushed->promoted) fail("the build was not put on its channel");

  // The same build, as a player's client installs it: its signed manifest,
  // then every chunk through the storage addresses the service hands out.
  auto envelope = service::get_build_manifest(*creator, pushed->build_id);
  if (!envelope) fail(envelope.error().message());
  auto keys = content::trusted_keys();
  if (!keys) fail(keys.error().message());
  auto manifest = content::verify_manifest_for(*envelope, *keys, game->id, pushed->build_id);
  if (!manifest) fail(manifest.error().message());
  service::RemoteSource source(*creator, pushed->build_id);
  round.install_s = bench::install_seconds(work / "install", *manifest, source);
  round.files = pushed->files;
  round.install_size = pushed->install_size;
  round.chunks = pushed->chunks_total;
  round.manifest_size = envelope->manifest.size();
  creator.reset();
  service->reset();
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20'000;
  const std::uint64_t kib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 17;
  const fs::path work = (argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path()) / "velmarix-publish-bench";
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
  if (files == 0 || kib == 0 || rounds <= 0) {
    fail("usage: bench_local_service_publish [FILES] [KIB_PER_FILE] [WORK_FOLDER] [ROUNDS]");
  }
  (void)platform::remove_tree(work);

  std::printf("writing %llu files of %llu KiB...\n", static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(kib));
  write_folder(work / "folder", files, kib * 1024);

  double best_publish = 1e300, best_install = 1e300;
  for (int r = 1; r <= rounds; ++r) {
    const Round round = run_round(work);
    if (r == 1) {
      std::printf("build: %llu files, %.0f MB, %llu chunks, manifest %.1f MB\n",
                  static_cast<unsigned long long>(round.files), static_cast<double>(round.install_size) / 1e6,
                  static_cast<unsigned long long>(round.chunks), static_cast<double>(round.manifest_size) / 1e6);
    }
    std::printf("round %d: publication %.1f s (", r, round.publish_s);
    for (std::size_t i = 0; i < round.stages.size(); ++i) {
      const double end = i + 1 < round.stages.size() ? round.stages[i + 1].second : round.publish_s;
      std::printf("%s%s %.1f s", i ? ", " : "", round.stages[i].first.c_str(), end - round.stages[i].second);
    }
    std::printf("), install %.1f s, ratio %.2f\n", round.install_s, round.publish_s / round.install_s);
    best_publish = std::min(best_publish, round.publish_s);
    best_install = std::min(best_install, round.install_s);
  }
  std::printf("publication through the client:  %8.1f s (best of %d)\n", best_publish, rounds);
  std::printf("install through the client:      %8.1f s (best of %d)\n", best_install, rounds);
  std::printf("publication / install ratio:     %8.2f (goal: at most 1.5)\n", best_publish / best_install);
  (void)platform::remove_tree(work);
  return 0;
}
