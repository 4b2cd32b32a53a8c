// A client update's download and signature check: a signed archive of
// 256 MiB (random bytes, prehashed minisign signature) fetched from the fake
// service on 127.0.0.1 and verified by the updater, beside `curl -o /dev/null`
// of the same address plus `minisign -V` of the same file, on the same
// machine in the same run. Also the updater's peak heap and its number of
// "downloading" status events.
// Goals: ratio >= 0.8; peak heap <= archive + 64 MiB; at most 101 percent events.
// Usage: bench_update_download [MiB] (default 256).

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "platform/testing/temp_dir.hpp"
#include "support/heap_meter.hpp"
#include "support/timing.hpp"
#include "updater/client_updater.hpp"
#include "updater/testing/release_fixture.hpp"

int main(int argc, char** argv) {
  using namespace velmarix;
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::size_t size = mib << 20;

  platform::testing::TempDir dir;
  std::string archive(size, '\0');
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    auto v = random();
    std::memcpy(archive.data() + i, &v, 8);
  }
  // The service runs in a child process, so the heap measured here is the
  // updater's alone.
  const auto ready = dir.path() / "ready";
  pid_t server = fork();
  if (server == 0) {
    updater::testing::ReleaseFixture release(dir.path());
    release.publish("0.3.0", archive);
    std::ofstream(dir.path() / "ready.tmp") << release.service().base_url() << "\n"
                                            << release.key().public_base64 << "\n";
    std::filesystem::rename(dir.path() / "ready.tmp", ready);
    pause();
    _exit(0);
  }
  while (!std::filesystem::exists(ready)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string base_url, pubkey;
  std::ifstream(ready) >> base_url >> pubkey;
  std::string().swap(archive);
  updater::UpdaterSettings settings;
  settings.current_version = "0.2.3";
  settings.endpoint = base_url + updater::testing::kManifestPath;
  settings.plugins = {{"updater", {{"pubkey", pubkey}}}};
  settings.local_build = true;
  auto file = dir.path() / "installer.bin";  // what the release signed
  const std::string url = base_url + updater::testing::kInstallerPath;

  std::atomic<int> percent_events{0};
  double ours = 1e300;
  std::size_t peak = 0;
  for (int round = 0; round < 3; ++round) {
    percent_events = 0;
    updater::ClientUpdater client(settings, [&](const std::string& json) {
      if (json.find("\"percent\":") != std::string::npos && json.find("\"percent\":null") == std::string::npos) {
        ++percent_events;
      }
    });
    std::size_t base = heap_meter::current.load();
    heap_meter::reset_peak();
    double t = bench::seconds_of([&] { client.check_client_update(); });
    peak = std::max(peak, heap_meter::peak_since(base));
    if (client.update_snapshot().status.kind != updater::UpdateStatus::Kind::Ready) {
      std::fprintf(stderr, "the update did not become ready: %s\n",
                   updater::snapshot_to_json(client.update_snapshot()).c_str());
      kill(server, SIGTERM);
      return 1;
    }
    ours = std::min(ours, t);
  }

  auto sig = file.string() + ".minisig";
  std::string curl = "curl -s -o /dev/null '" + url + "'";
  std::string verify =
      "minisign -Vq -p '" + (dir.path() / "release.pub").string() + "' -m '" + file.string() + "' -x '" + sig + "'";
  double reference = bench::best_seconds(3, [&] {
    if (std::system(curl.c_str()) != 0 || std::system(verify.c_str()) != 0) {
      std::fprintf(stderr, "the reference run failed\n");
      kill(server, SIGTERM);
      std::exit(1);
    }
  });

  std::printf("archive: %zu MiB\n", mib);
  std::printf("updater download + verify: %.3f s (%.0f MB/s)\n", ours, size / ours / 1e6);
  std::printf("curl -o /dev/null + minisign -V: %.3f s (%.0f MB/s)\n", reference, size / reference / 1e6);
  std::printf("ratio (reference time / updater time): %.2f (goal >= 0.80)\n", reference / ours);
  std::printf("peak heap of the check: %.1f MiB; archive + 64 MiB: %.1f MiB (%s)\n", peak / 1048576.0,
              size / 1048576.0 + 64, peak <= size + (64u << 20) ? "met" : "not met");
  std::printf("percent events: %d (goal <= 101)\n", percent_events.load());
  kill(server, SIGTERM);
  return 0;
}
