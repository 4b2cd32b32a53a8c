// The download manager's cost over the install engine: the generated build
// of about 1 GiB installed through the Manager (queue, worker thread,
// progress events, job files and installs.json) from a local chunk folder,
// beside install_build called directly on the same build and chunk folder in
// the same run. Rounds alternate between the two so that neither gains from
// the other's page cache. Prints each time, the ratio of the direct time to
// the manager's (1.0 = no cost) and the installs-changed events one managed
// install sent.
//
//   bench_manager_install [WORK_FOLDER] [GIB] [ROUNDS]
// The work folder (default: the system temporary folder) needs about four
// times the build's size free.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "install/install.hpp"
#include "content/manifest.hpp"
#include "content/testing/folder_chunk_source.hpp"
#include "content/testing/generated_build.hpp"
#include "content/testing/test_build.hpp"
#include "downloads/manager.hpp"
#include "downloads/testing/fake_backend.hpp"
#include "downloads/testing/recording_ui_events.hpp"
#include "downloads/testing/state_stores.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmarix;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double install_directly(const fs::path& dir, const content::VerifiedManifest& build, const fs::path& chunks) {
  content::testing::FolderChunkSource source(chunks);
  install::InstallOptions options;
  options.channel = "stable";
  options.workers = 8;
  const auto start = Clock::now();
  auto report = install::install_build(dir, build, source, options);
  const double seconds = seconds_since(start);
  if (!report) {
    std::cerr << "direct install failed: " << report.error().message() << "\n";
    std::exit(1);
  }
  return seconds;
}

struct Managed {
  double seconds = 0;
  std::size_t events = 0;
};

Managed install_through_manager(const fs::path& round, const content::VerifiedManifest& build, const fs::path& chunks) {
  auto backend = std::make_shared<downloads::testing::FakeBackend>(chunks);
  backend->publish(build.manifest.game_id, "stable", build);
  auto ui = std::make_shared<downloads::testing::RecordingUiEvents>();
  const fs::path state = round / "state";
  auto manager = downloads::Manager::create(state, backend, downloads::testing::test_telemetry(state),
                                            downloads::testing::test_sessions(state), ui);
  manager->set_library_dir(round / "library");
  auto worker = downloads::start_worker(manager);
  const auto key = downloads::job_key(build.manifest.game_id, "stable");

  const auto start = Clock::now();
  if (auto ok = manager->install({build.manifest.game_id, "bench-game", "Bench"}, "stable"); !ok) {
    std::cerr << "install refused: " << ok.error().text << "\n";
    std::exit(1);
  }
  const bool done = ui->wait_until(
      [&] {
    auto e = manager->entry(key);
    return !manager->current_job() && manager->queued_jobs().empty() && e &&
           !e->state.is<downloads::InstallState::Queued>();
      },
      std::chrono::minutes(30));
  Managed m{seconds_since(start), ui->change_count()};
  manager->stop_for_restart();
  worker.join();
  auto e = manager->entry(key);
  if (!done || !e || !e->state.is<downloads::InstallState::Installed>()) {
    std::cerr << "managed install did not finish: "
              << (e && e->error ? e->error->text : std::string(e ? e->state.status() : "gone")) << "\n";
    std::exit(1);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const double gib = argc > 2 ? std::atof(argv[2]) : 1.0;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const fs::path work = base / "velmarix-manager-bench";
  fs::remove_all(work);
  fs::create_directories(work);

  std::cout << "generating " << gib << " GiB in " << work << " ..." << std::endl;
  const auto plan = content::testing::plan_tree(static_cast<std::uint64_t>(gib * 1024 * 1024 * 1024), 600);
  const std::string text = content::testing::make_build(work, plan);
  fs::remove_all(work / "tree");
  const auto build = content::testing::verified_from_text(text);
  std::cout << build.manifest.files.size() << " files, " << build.manifest.install_size << " bytes, "
            << build.manifest.chunks.size() << " chunks\n";

  std::vector<double> direct, managed;
  std::size_t events = 0;
  for (int r = 0; r < rounds; ++r) {
    const fs::path round = work / ("round-" + std::to_string(r));
    direct.push_back(install_directly(round / "direct", build, work / "chunks"));
    fs::remove_all(round / "direct");
    const auto m = install_through_manager(round, build, work / "chunks");
    fs::remove_all(round);
    managed.push_back(m.seconds);
    events = std::max(events, m.events);
    std::cout << "round " << r + 1 << ": install_build " << direct.back() << " s, manager " << m.seconds << " s, "
              << m.events << " installs-changed events\n";
  }
  std::ranges::sort(direct);
  std::ranges::sort(managed);
  const double d = direct[direct.size() / 2];
  const double m = managed[managed.size() / 2];
  const double mib = static_cast<double>(build.manifest.install_size) / (1024.0 * 1024.0);
  std::cout << "median install_build: " << d << " s (" << mib / d << " MiB/s)\n"
            << "median manager:       " << m << " s (" << mib / m << " MiB/s)\n"
            << "manager speed / direct speed: " << d / m << "x (goal >= 0.95x)\n"
            << "installs-changed events per managed install (at most): " << events
            << " (throttle bound: about 5 per second of transfer plus one per stage and job step)\n";
  fs::remove_all(work);
  return 0;
}
