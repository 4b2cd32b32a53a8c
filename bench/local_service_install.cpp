// Installs the largest seeded game of the local service ("Long Haul", default
// 1 GiB of incompressible data in 64 MiB files, 1 MiB chunks) with 8 workers:
// from a local folder of its stored chunks with the install engine (the
// reference), through RemoteSource from the test tree's fake service over
// loopback (the remote install benchmark's figure), through RemoteSource from
// the local service itself, and through the client: the real headless driver
// (velmarix-app-driver, a process of its own with a fresh state folder each
// round) signed in to the local service and asked to install the game as the
// page asks, timed from the install command to the install list showing it
// installed. Prints the rates (medians of three interleaved rounds) and the
// client / local-folder ratio (goal: at least 0.8).
//
//   bench_local_service_install [MIB] [WORK_FOLDER]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "content/testing/folder_chunk_source.hpp"
#include "stack.hpp"
#include "install/install.hpp"
#include "support/install_timing.hpp"
#include "local-service/seed.hpp"
#include "local-service/service.hpp"
#include "platform/fs.hpp"
#include "service/endpoints.hpp"
#include "service/remote.hpp"
#include "service/testing/api_fixture.hpp"
#include "service/testing/fake_storage.hpp"
#include "service/testing/memory_token_store.hpp"
#include "service/tokens.hpp"

namespace {
namespace fs = std::filesystem;
using namespace velmarix;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// One install through a fresh client; the time from the command to the
// list showing the game installed.
double client_install_seconds(const fs::path& home, const local_service::LocalService& service,
                              const std::string& game_id) {
  using nlohmann::json;
  using velmarix::e2e::DriverProcess;
  auto driver = DriverProcess::start({VELMARIX_APP_DRIVER_EXE, service.api_base(), service.web_base(), home, {}, {}});
  if (!driver) fail(driver.error());
  auto& client = **driver;
  // As the page starts: the session read fetches the metadata that offers the development sign-in.
  if (!client.call("session").ok || !client.call("dev_sign_in", {{"email", local_service::kPlayerEmail}}).ok) {
    fail("client sign-in failed");
  }
  client.send({{"pick", (home / "library").string()}});
  if (!client.call("choose_library_folder").ok) fail("client library folder refused");
  auto start = bench::Clock::now();
  auto answer = client.call("install", {{"game", {{"id", game_id}, {"slug", "long-haul"}, {"title", "Long Haul"}}},
                                        {"channel", "stable"}});
  if (!answer.ok) fail("client install refused: " + answer.value.dump());
  auto done = client.wait_installs(
      [&](const json& l) {
    auto s = velmarix::e2e::entry_status(l, game_id);
    if (s == "needs_repair") fail("client install failed: " + l.dump());
    return s == "installed";
      },
      std::chrono::minutes(10));
  double seconds = bench::seconds_since(start);
  if (!done) fail("client install did not end: " + done.error().dump());
  client.exit();
  (void)platform::remove_tree(home);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const fs::path work = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) / "velmarix-local-service-bench";
  (void)platform::remove_tree(work);

  std::printf("seeding a local service with a %llu MiB game...\n", static_cast<unsigned long long>(mib));
  local_service::ServiceOptions options;
  options.data_dir = work / "data";
  options.api_port = 0;
  options.web_port = 0;
  options.large_game_mib = mib;
  auto service = local_service::LocalService::start(options);
  if (!service) fail(service.error());

  auto store = std::make_shared<service::testing::MemoryTokenStore>();
  auto api =
      service::new_api_client((*service)->api_base(), "velmarix-client/bench", {service::Credentials::Stored{store}});
  if (!api) fail(api.error().message());
  if (auto in =
          service::dev_login(**api, local_service::kPlayerEmail, "0f8fad5b-d9cb-469f-a165-70867728950e", "launcher");
      !in) {
    fail(in.error().message());
  }
  auto creator =
      service::new_api_client((*service)->api_base(), "velmarix-client/bench",
                              {service::Credentials::Stored{std::make_shared<service::testing::MemoryTokenStore>()}});
  if (!creator || !service::dev_login(**creator, local_service::kCreatorEmail, "0f8fad5b-d9cb-469f-a165-70867728950e",
                                      "launcher")) {
    fail("cannot sign the creator in");
  }
  auto game = service::get_publish_game(**creator, "long-haul");
  if (!game) fail(game.error().message());
  auto build = service::get_channel_build(**api, game->id, "stable", "linux-x86_64");
  if (!build) fail(build.error().message());
  auto envelope = service::get_build_manifest(**api, build->build_id);
  if (!envelope) fail(envelope.error().message());
  auto keys = content::trusted_keys();
  if (!keys) fail(keys.error().message());
  auto manifest = content::verify_manifest_for(*envelope, *keys, game->id, build->build_id);
  if (!manifest) fail(manifest.error().message());

  // The same stored chunks as one flat folder, for the two references.
  const fs::path flat = work / "flat";
  fs::create_directories(flat);
  for (const auto& c : manifest->manifest.chunks) {
    std::error_code ec;
    fs::create_hard_link(options.data_dir / "chunks" / c.hash.substr(0, 2) / c.hash, flat / c.hash, ec);
    if (ec && ec != std::errc::file_exists) fail("cannot link chunk " + c.hash + ": " + ec.message());
  }
  std::uint64_t bytes = 0;
  for (const auto& f : manifest->manifest.files) bytes += f.size;
  const double mb = static_cast<double>(bytes) / 1e6;

  // Interleaved rounds, medians: the machine's load and its page cache
  // weigh on all three alike.
  constexpr int kRounds = 3;
  std::vector<double> local_s, fake_s, service_s, client_s;
  service::testing::FakeService fake;
  service::testing::FakeStorage storage(fake, flat);
  auto fake_api = service::testing::client_for(fake, service::Credentials{service::Credentials::Token{"bench"}});
  for (int round = 0; round < kRounds; ++round) {
    content::testing::FolderChunkSource local(flat);
    local_s.push_back(bench::install_seconds(work / "local", *manifest, local));
    service::RemoteSource remote(*fake_api, manifest->manifest.build_id);
    fake_s.push_back(bench::install_seconds(work / "fake", *manifest, remote));
    service::RemoteSource served(**api, manifest->manifest.build_id);
    service_s.push_back(bench::install_seconds(work / "service", *manifest, served));
    client_s.push_back(client_install_seconds(work / "client", **service, game->id));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };

  std::printf("build: %.0f MB in %zu files, %zu chunks\n", mb, manifest->manifest.files.size(),
              manifest->manifest.chunks.size());
  std::printf("local folder install, 8 workers, median:        %8.1f MB/s\n", mb / median(local_s));
  std::printf("fake service over loopback, 8 workers, median:  %8.1f MB/s\n", mb / median(fake_s));
  std::printf("local service over loopback, 8 workers, median: %8.1f MB/s\n", mb / median(service_s));
  std::printf("local service through the client, median:       %8.1f MB/s\n", mb / median(client_s));
  std::printf("client from local service / local folder ratio: %8.2f (goal: at least 0.8)\n",
              median(local_s) / median(client_s));
  service->reset();
  (void)platform::remove_tree(work);
  return 0;
}
