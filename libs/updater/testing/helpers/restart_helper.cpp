// An old client in miniature for the end-to-end test of the self-update: it
// checks the update address it is given, and when a verified release is ready
// it restarts into it. Arguments: update address, updater key (base64),
// working-folder root. Exit codes: 3 no update ready, 4 the restart failed.

#include <cstdio>

#include "platform/program.hpp"
#include "updater/client_updater.hpp"
#include "updater/folder_installer.hpp"
#include "updater/restart.hpp"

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
  if (argc != 4) return 2;
  updater::UpdaterSettings settings;
  settings.current_version = "0.2.3";
  settings.endpoint = argv[1];
  settings.plugins = {{"updater", {{"pubkey", argv[2]}}}};
  settings.local_build = true;
  updater::ClientUpdater client(settings, nullptr);
  client.check_client_update();
  auto snapshot = client.update_snapshot();
  if (snapshot.status.kind != updater::UpdateStatus::Kind::Ready) {
    std::fprintf(stderr, "%s\n", updater::snapshot_to_json(snapshot).c_str());
    return 3;
  }
  auto self = platform::current_executable();
  if (!self) return 4;
  updater::FolderInstaller installer(*self, argv[3], {"--updated"});
  IdleHost host;
  auto outcome = updater::restart_into_update(client, host, installer, {}, {}, false);
  if (!outcome) std::fprintf(stderr, "%s\n", outcome.error().text.c_str());
  return 4;
}
