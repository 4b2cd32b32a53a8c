#include "app/self_update.hpp"

#include "base/time_text.hpp"
#include "downloads/manager.hpp"
#include "platform/program.hpp"
#include "service/tokens.hpp"
#include "telemetry/telemetry.hpp"
#include "updater/build_settings.hpp"
#include "updater/client_folder.hpp"
#include "updater/failed_update.hpp"
#include "updater/folder_installer.hpp"
#include "updater/leftovers.hpp"

namespace velmarix::app {

std::filesystem::path updater_work_root(const std::filesystem::path& state_dir) { return state_dir / "updates"; }

void wait_for_update_trial(const std::filesystem::path& state_dir) {
  std::vector<std::filesystem::path> folders{updater_work_root(state_dir)};
  if (auto exe = platform::current_executable()) {
    folders = updater::FolderInstaller(*exe, updater_work_root(state_dir)).leftover_folders();
  }
  updater::wait_for_trials(folders, updater::kStartWait + std::chrono::seconds(30));
}

std::shared_ptr<updater::ClientUpdater> new_client_updater(AppHandle& app, const std::string& web_url,
                                                           const SelfUpdateOptions& options,
                                                           const updater::Installer& installer,
                                                           const std::filesystem::path& state_dir) {
  updater::UpdaterSettings settings;
  if (options.settings) {
    settings = *options.settings;
  } else {
    settings = updater::build_updater_settings(web_url);
    // One version everywhere: what app_info reports is what updates compare.
    settings.current_version = app.config().version;
  }
  settings.failed_update =
      updater::read_failed_update(updater_work_root(state_dir) / updater::kFailedUpdateFile, base::unix_now());
  if (auto folder = installer.foreign_folder()) {
    settings.foreign_folder = folder->string();
    settings.foreign_marker_too_large = updater::client_marker_too_large(*folder);
  } else if (auto unchangeable = installer.unchangeable_folder()) {
    // Found out before any check: a release that cannot take the folder's
    // place would be downloaded, tried and given up at every start.
    settings.unchangeable_folder = unchangeable->folder.string();
    settings.unchangeable_why = unchangeable->why;
  }
  // A check under way on the schedule's thread may end after the handle.
  return std::make_shared<updater::ClientUpdater>(std::move(settings),
                                                  [link = app.link()](const std::string& snapshot) {
    link->emit("client-update", nlohmann::json::parse(snapshot));
  });
}

void cleanup_updater_temp(SelfUpdate& self, const std::filesystem::path& state_dir,
                          const std::optional<std::filesystem::path>& executable, const SelfUpdateOptions& options) {
  // On every start, enabled or not: the working folders of an earlier
  // update's install hold the previous client and are of no further use,
  // but for the one whose new client (this one, maybe) is still on trial.
  if (executable) {
    updater::FolderInstaller folders(*executable, updater_work_root(state_dir));
    for (const auto& folder : folders.leftover_folders()) {
      updater::remove_updater_leftovers(folder, updater::kPackageName);
    }
  } else {
    updater::remove_updater_leftovers(updater_work_root(state_dir), updater::kPackageName);
  }
  if (options.start_schedule) {
    self.schedule =
        std::make_unique<updater::UpdateSchedule>(*self.updater, options.first_check, options.check_interval);
  }
}

std::shared_ptr<SelfUpdate> make_self_update(AppHandle& app, const std::filesystem::path& state_dir,
                                             const std::string& web_url, const SelfUpdateOptions& options) {
  auto self = std::make_shared<SelfUpdate>();
  auto executable = platform::current_executable();
  std::optional<std::filesystem::path> exe;
  if (executable) exe = *executable;
  std::shared_ptr<updater::FolderInstaller> folders;
  if (!options.installer) {
    folders = std::make_shared<updater::FolderInstaller>(exe.value_or(std::filesystem::path()),
                                                         updater_work_root(state_dir), options.restart_args);
    // A client on trial starts from a working folder and moves into the
    // client's folder with it once it proved its start.
    folders->set_executable_source([]() -> std::optional<std::filesystem::path> {
      auto now = platform::current_executable();
      if (!now) return std::nullopt;
      return *now;
    });
  }
  if (folders && options.start_wait) folders->set_start_wait(*options.start_wait);
  self->installer = options.installer ? options.installer : folders;
  self->updater = new_client_updater(app, web_url, options, *self->installer, state_dir);
  // The version an update that does not start is put back to.
  if (folders) folders->set_current_version(self->updater->current_version());
  cleanup_updater_temp(*self, state_dir, exe, options);
  return self;
}

std::vector<updater::InstallItem> restart_items(const std::vector<downloads::InstallView>& installs) {
  std::vector<updater::InstallItem> items;
  items.reserve(installs.size());
  for (const auto& view : installs) items.push_back({view.title, std::string(view.state.status())});
  return items;
}

std::vector<updater::InstallItem> ClientRestartHost::installs() { return restart_items(client_->manager->installs()); }

std::vector<std::string> ClientRestartHost::writing() { return client_->manager->restart_blockers(); }

void ClientRestartHost::stop_downloads() { client_->manager->stop_for_restart(); }

void ClientRestartHost::resume_downloads() { downloads::resume_worker(client_->manager); }

void ClientRestartHost::flush_telemetry() {
  // The restart goes on whatever the upload gives.
  (void)client_->telemetry->flush(*client_->api, service::is_signed_in(*client_->api));
}

}  // namespace velmarix::app
