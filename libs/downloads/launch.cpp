// The game launch: Manager::play and the start of the game's program.

#include "downloads/launch.hpp"

#include <optional>
#include <system_error>

#include "content/paths.hpp"
#include "downloads/download_errors.hpp"
#include "downloads/manager.hpp"
#include "install/install_records.hpp"
#include "install/verify.hpp"
#include "platform/fs.hpp"
#include "telemetry/session_store.hpp"

namespace velmarix::downloads {
namespace {

namespace fs = std::filesystem;

// What the checks hand to the start: the program, its folder and build.
struct Prepared {
  fs::path exe;
  std::vector<std::string> args;
  fs::path cwd;
  std::string build_id;
};

// "other" with `text`, marked as a start that failed on `detail`.
ui::UiError start_failed(std::string text, std::string detail) {
  return ui::with_owned_param(ui::with_param(ui::ui_error_with_text(ui::kOtherCode, std::move(text)),
                                             kLaunchReasonParam, kStartFailed),
                              kLaunchDetailParam, std::move(detail));
}

// The common cause of a refused start, if it is one.
std::optional<std::string_view> cause_of(const std::error_code& error) {
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) return kNoPermission;
  if (error == std::errc::no_such_file_or_directory) return kMissing;
  if (error == std::errc::executable_format_error) return kNotProgram;
  return std::nullopt;
}

// Steps 1 to 9 of the launch: the installed files and their signed manifest,
// then where the program and its working folder are. Nothing is changed.
std::expected<Prepared, LaunchFailure> check_installed(Backend& backend, const fs::path& dir,
                                                       std::string_view game_id) {
  auto keys = backend.trusted_keys();
  if (!keys) {
    std::string text = keys.error().message();
    return std::unexpected(LaunchFailure{start_failed(text, text), false});
  }
  // The quick check: a file whose size and time equal its installed record
  // is not read, so the program itself is judged by its record too; a changed
  // program (another size or time) is a mismatch.
  auto report = install::verify_install(dir, *keys, false);
  if (!report) return std::unexpected(launch_error_to_ui(report.error()));
  if (report->pending) {
    return std::unexpected(
        LaunchFailure{ui::ui_error("update_unfinished", "An update did not finish. Resume it before you play."),
                      false});
  }
  if (!report->mismatched.empty() || !report->missing.empty()) {
    // Kept with the record, so that the next start of the client does not
    // list the game as playable again; a record that cannot take it says why.
    if (auto noted = install::note_damaged_files(dir, report->build_id, damaged_paths(*report)); !noted) {
      return std::unexpected(launch_error_to_ui(noted.error()));
    }
    return std::unexpected(LaunchFailure{file_mismatch_error(), true});
  }
  auto installed = install::read_installed(dir);
  if (!installed || !*installed) return std::unexpected(LaunchFailure{not_installed_error(), false});
  auto verified = content::verify_envelope((*installed)->envelope, *keys);
  if (!verified) return std::unexpected(launch_error_to_ui(verified.error()));
  const auto& manifest = verified->manifest;
  if (manifest.game_id != game_id) return std::unexpected(LaunchFailure{file_mismatch_error(), true});

  auto exe = content::resolve_in_root(dir, manifest.launch.exe);
  if (!exe) return std::unexpected(other_error(exe.error()));
  fs::path cwd = dir;
  if (manifest.launch.cwd != ".") {
    auto resolved = content::resolve_in_root(dir, manifest.launch.cwd);
    if (!resolved) return std::unexpected(other_error(resolved.error()));
    cwd = std::move(*resolved);
  }
  return Prepared{std::move(*exe), manifest.launch.args, std::move(cwd), manifest.build_id};
}

}  // namespace

LaunchFailure launch_error_to_ui(const content::DepotError& error) {
  ui::UiError ui = download_error_to_ui(error);
  // The download codes are worded by the interface; their fallback is a
  // failed start like any other.
  if (ui.code == ui::kOtherCode) ui = start_failed(std::move(ui.text), error.message());
  return {std::move(ui), true};
}

LaunchFailure other_error(const content::DepotError& error) {
  std::string text = error.message();
  return {start_failed(text, text), false};
}

LaunchFailure spawn_error_to_ui(const platform::SpawnError& error) {
  if (error.kind == platform::SpawnError::Kind::ElevationRequired) {
    return {ui::with_param(ui::ui_error(ui::kOtherCode,
                                        "This game asks for administrator rights. Velmarix never runs "
                                        "games as administrator."),
                           kLaunchReasonParam, kNeedsAdmin),
            false};
  }
  const std::string detail = error.error.message();
  ui::UiError ui = start_failed("The game could not be started: " + detail, detail);
  if (const auto cause = cause_of(error.error)) ui = ui::with_param(std::move(ui), kLaunchCauseParam, *cause);
  return {std::move(ui), false};
}

LaunchFailure spawn_failure(const platform::SpawnError& error, const fs::path& exe) {
  LaunchFailure failure = spawn_error_to_ui(error);
  if (error.kind == platform::SpawnError::Kind::ElevationRequired || cause_of(error.error) != kNoPermission) {
    return failure;
  }
  // The program's mark is set (the check before the start saw to it), so a
  // refusal is the drive's when the drive runs no program at all.
  auto drive = platform::drive_of(exe);
  if (!drive || drive->runs_programs) return failure;
  const std::string mount = drive->mount_point.string();
  ui::UiError ui = ui::ui_error_with_text(
      ui::kOtherCode, "The game could not be started: the drive that holds it (" + mount +
                          ") does not let programs run from it (it is mounted with noexec). Move the game to another "
                          "drive, or mount this one without noexec.");
  ui = ui::with_param(std::move(ui), kLaunchReasonParam, kNoexecDrive);
  return {ui::with_owned_param(std::move(ui), kLaunchDriveParam, mount), false};
}

std::expected<telemetry::GameProcess, platform::SpawnError> spawn_game(const fs::path& exe,
                                                                       const std::vector<std::string>& args,
                                                                       const fs::path& cwd) {
  auto process = platform::spawn_process(exe, args, cwd);
  if (!process) return std::unexpected(process.error());
  return telemetry::GameProcess{std::move(*process), std::nullopt};
}

std::expected<void, ui::UiError> Manager::play(const std::shared_ptr<Manager>& manager, std::string_view game_id,
                                               std::string_view channel, MonitorStarter start_monitor) {
  Manager& m = *manager;
  const JobKey key = job_key(game_id, channel);
  InstallState restore;
  fs::path dir;
  std::string title;
  {
    // One stretch under the lock: of two launches of one game only the first
    // passes.
    platform::MutexLock lock(m.state_mutex_);
    auto it = m.state_.entries.find(key);
    if (it == m.state_.entries.end()) return std::unexpected(not_installed_error());
    Entry& entry = it->second;
    if (entry.state.is<InstallState::Running>()) {
      return std::unexpected(ui::ui_error("already_running", "This game is already running."));
    }
    if (entry.uninstalling ||
        !(entry.state.is<InstallState::Installed>() || entry.state.is<InstallState::UpdateAvailable>())) {
      return std::unexpected(ui::ui_error("not_ready", "This game is not ready to play."));
    }
    restore = entry.state;
    entry.state = InstallState::Running{};
    dir = entry.dir;
    title = entry.game.title;
  }

  auto fail = [&](LaunchFailure failure) -> std::expected<void, ui::UiError> {
    {
      platform::MutexLock lock(m.state_mutex_);
      if (auto it = m.state_.entries.find(key); it != m.state_.entries.end()) {
        if (failure.needs_repair) {
          it->second.state = InstallState::NeedsRepair{};
          it->second.error = failure.error;
        } else {
          it->second.state = restore;
        }
      }
    }
    m.ui_->installs_changed();
    m.ui_->notice("error", failure.error, key.game_id);
    return std::unexpected(std::move(failure.error));
  };

  auto prepared = check_installed(*m.backend_, dir, key.game_id);
  if (!prepared) return fail(std::move(prepared.error()));
  auto game = spawn_game(prepared->exe, prepared->args, prepared->cwd);
  if (!game) return fail(spawn_failure(game.error(), prepared->exe));

  {
    platform::MutexLock lock(m.state_mutex_);
    if (auto it = m.state_.entries.find(key); it != m.state_.entries.end())
      it->second.clear_error_unless_update_refused();
  }
  m.ui_->installs_changed();
  std::string session_id =
      telemetry::start_play_session(*m.sessions_, *m.telemetry_, key.game_id, prepared->build_id, key.channel);
  m.running_.fetch_add(1);

  telemetry::SessionMonitor monitor{std::move(*game),
                                    std::move(session_id),
                                    title,
                                    m.heartbeat_interval(),
                                    m.sessions_,
                                    m.telemetry_,
                                    [backend = m.backend_](const std::string& id) {
    return backend->heartbeat(id) != HeartbeatOutcome::UnknownSession;
                                    },
                                    [manager, key, restore](std::optional<ui::UiError> crash) {
    manager->set_state(key, restore);
    manager->running_.fetch_sub(1);
    manager->ui_->installs_changed();
    if (crash) manager->ui_->notice("error", *crash, key.game_id);
  }};
  auto started = start_monitor(std::move(monitor));
  if (!started) {
    // No thread for the monitor: watch the game from this thread instead, so
    // the session, the entry and the running count still end with the game;
    // the play answers once it has ended.
    telemetry::session_monitor(std::move(started.error().second));
  }
  return {};
}

}  // namespace velmarix::downloads
