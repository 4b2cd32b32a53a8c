#pragma once
// SelfUpdate: the client's self-update as the application runs it: the
// updater that checks for and downloads a newer client, the installer that
// puts a downloaded release in place of the running client, and the periodic
// check. Set-up builds it once (make_self_update) and registers it with the
// application handle, where the three client_update_* commands and app_info
// find it.
//
// Thread-safety: the fields are fixed once set-up registered the record; the
// updater and the installer carry their own contracts (the updater lock, one
// restart at a time). The schedule's thread uses the updater, so the schedule
// is declared last and stopped first.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "app/client.hpp"
#include "downloads/install_view.hpp"
#include "updater/client_updater.hpp"
#include "updater/restart.hpp"
#include "updater/schedule.hpp"

namespace velmarix::app {

struct SelfUpdateOptions {
  // The build's own settings (its version, the update address on the web
  // host, its updater key) when empty.
  std::optional<updater::UpdaterSettings> settings;
  // Puts a downloaded release in place of the client; when empty, the folder
  // installer over the running executable, with its working folders under
  // the state folder.
  std::shared_ptr<updater::Installer> installer;
  // The arguments the folder installer starts the new client with.
  std::vector<std::string> restart_args;
  // How long the new client may take to say it started (updater::kStartWait
  // when empty).
  std::optional<std::chrono::milliseconds> start_wait;
  // The periodic check (3 s after start, then 1800 s after each check ends).
  bool start_schedule = true;
  std::chrono::milliseconds first_check = std::chrono::seconds(3);
  std::chrono::milliseconds check_interval = std::chrono::seconds(1800);
};

struct SelfUpdate {
  std::shared_ptr<updater::ClientUpdater> updater;
  std::shared_ptr<updater::Installer> installer;
  std::unique_ptr<updater::UpdateSchedule> schedule;  // none until started, or when not asked for
};

// The working folders of earlier updates' installs, under the state folder
// and beside the client's own folder; the record of an update that did not
// start lies in the one under the state folder.
std::filesystem::path updater_work_root(const std::filesystem::path& state_dir);

// Before a start claims the single instance: while a client restarted into
// an update is on trial and has not yet said it started, waits for it (at
// most the trial's own wait and a margin), so that this start meets the
// client on trial, or the previous client once the trial gave up, and never
// takes the claim from the client on trial.
void wait_for_update_trial(const std::filesystem::path& state_dir);

// The updater of this build (or of `options.settings`), whose status changes
// reach the page as "client-update" events carrying the snapshot. It is
// disabled, and says why, when `installer` reports that the client's folder is
// not the client's own, or that no update can take its place (found out by
// trying, before anything is downloaded). It says from its start that an update did not start
// when the restart guard put this client back a moment ago (the record under
// updater_work_root(state_dir)).
std::shared_ptr<updater::ClientUpdater> new_client_updater(AppHandle& app, const std::string& web_url,
                                                           const SelfUpdateOptions& options,
                                                           const updater::Installer& installer,
                                                           const std::filesystem::path& state_dir);

// The start step that follows the updater's creation, whether or not it is
// enabled: removes what earlier updates left behind, then starts the periodic
// check (`client_update_task`) when `options` ask for it.
void cleanup_updater_temp(SelfUpdate& self, const std::filesystem::path& state_dir,
                          const std::optional<std::filesystem::path>& executable, const SelfUpdateOptions& options);

// The set-up step of the self-update: builds the updater (its status changes
// reach the page as "client-update" events carrying the snapshot), removes
// what earlier updates left behind, and starts the periodic check. It cannot
// fail: a client whose build has no update address or key has a "disabled"
// updater, and leftovers that resist removal are tried at the next start.
// `web_url`: the service's web address without a trailing "/".
std::shared_ptr<SelfUpdate> make_self_update(AppHandle& app, const std::filesystem::path& state_dir,
                                             const std::string& web_url, const SelfUpdateOptions& options);

// The restart's view of the rest of the client: the install list and the
// writing list of the download manager, its stop and its new start after a
// failed install, and the telemetry flush.
class ClientRestartHost final : public updater::RestartHost {
 public:
  explicit ClientRestartHost(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  std::vector<updater::InstallItem> installs() override;
  std::vector<std::string> writing() override;
  void stop_downloads() override;
  void resume_downloads() override;
  void flush_telemetry() override;

 private:
  std::shared_ptr<Client> client_;
};

// The install list as the restart reads it: each game's title and state tag.
std::vector<updater::InstallItem> restart_items(const std::vector<downloads::InstallView>& installs);

}  // namespace velmarix::app
