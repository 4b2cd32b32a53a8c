// An old client in miniature for the end-to-end test of the self-update: it
// checks the update address it is given, appends the updater's snapshot to a
// report file, and when a verified release is ready it restarts into it,
// becoming the guard of the release's trial. Like the client, each start
// first removes what earlier updates left. Arguments:
// update address, updater key (base64), working-folder root, report file,
// the guard's wait in milliseconds, and "--updated" once it was restarted.
// Exit codes: 3 no update ready, 4 the restart failed.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "base/time_text.hpp"
#include "platform/program.hpp"
#include "updater/client_updater.hpp"
#include "updater/failed_update.hpp"
#include "updater/folder_installer.hpp"
#include "updater/leftovers.hpp"
#include "updater/restart.hpp"
#include "updater/restart_guard.hpp"

namespace {

struct IdleHost : velmarix::updater::RestartHost {
  std::vector<velmarix::updater::InstallItem> installs() override { return {}; }
  std::vector<std::string> writing() override { return {}; }
  void stop_downloads() override {}
  void resume_downloads() override {}
  void flush_telemetry() override {}
};

}  // namespace

int main(int argc, char** argv) {
  using namespace velmarix;
  if (auto guarded = updater::run_restart_guard_if_asked(argc, argv)) return *guarded;
  if (argc != 6 && argc != 7) return 2;
  const std::filesystem::path work_root = argv[3];
  // As every start of the client: what earlier updates left goes first.
  updater::remove_updater_leftovers(work_root, updater::kPackageName);
  updater::UpdaterSettings settings;
  settings.current_version = "0.2.3";
  settings.endpoint = argv[1];
  settings.plugins = {{"updater", {{"pubkey", argv[2]}}}};
  settings.local_build = true;
  settings.failed_update = updater::read_failed_update(work_root / updater::kFailedUpdateFile, base::unix_now());
  updater::ClientUpdater client(settings, nullptr);
  // Started: a client restarted into an update says so here.
  updater::report_started();
  auto report = [&](const std::string& when) {
    std::ofstream(argv[4], std::ios::app) << when << " " << updater::snapshot_to_json(client.update_snapshot()) << "\n";
  };
  report("start");
  client.check_client_update();
  auto snapshot = client.update_snapshot();
  report("checked");
  if (snapshot.status.kind != updater::UpdateStatus::Kind::Ready) return 3;
  auto self = platform::current_executable();
  if (!self) return 4;
  updater::FolderInstaller installer(*self, work_root, {argv[1], argv[2], argv[3], argv[4], argv[5], "--updated"});
  installer.set_current_version(settings.current_version);
  installer.set_start_wait(std::chrono::milliseconds(std::stoll(argv[5])));
  IdleHost host;
  auto outcome = updater::restart_into_update(client, host, installer, {}, {}, false);
  if (!outcome) std::fprintf(stderr, "%s\n", outcome.error().text.c_str());
  return 4;
}
