#pragma once
// The game launch: what a failed start becomes for the user, and the start of
// the game's program. Manager::play (launch.cpp) checks the installed game,
// starts it, opens its play session and hands it to a session monitor.
// Pure functions apart from spawn_game; any thread.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "content/error.hpp"
#include "platform/process.hpp"
#include "ui/ui_error.hpp"
#include "telemetry/session_monitor.hpp"

namespace velmarix::downloads {

// What a failed launch check produces: the error shown, and whether the
// game's files are to be taken as damaged (the entry then needs a repair).
struct LaunchFailure {
  ui::UiError error;
  bool needs_repair = false;
};

// A launch failure without a code of its own keeps the code "other" and its
// English text, and says what it is in params, so that the interface can word
// it in its own language: "reason" is kStartFailed with the underlying
// error's English text as "detail", or kNeedsAdmin.
inline constexpr std::string_view kLaunchReasonParam = "reason";
inline constexpr std::string_view kLaunchDetailParam = "detail";
// A start the system refused for a common cause also names the cause, so
// that the interface says it in the user's language instead of the system's
// English text: kNoPermission (EACCES, EPERM), kMissing (ENOENT), kNotProgram
// (ENOEXEC). Other causes have only the detail.
inline constexpr std::string_view kLaunchCauseParam = "cause";
inline constexpr std::string_view kNoPermission = "no_permission";
inline constexpr std::string_view kMissing = "missing";
inline constexpr std::string_view kNotProgram = "not_program";
inline constexpr std::string_view kStartFailed = "start_failed";
inline constexpr std::string_view kNeedsAdmin = "needs_admin";
// A start refused because the drive that holds the program lets no program
// run from it (mounted noexec), which the system reports only as "permission
// denied": its mount point goes as kLaunchDriveParam.
inline constexpr std::string_view kNoexecDrive = "noexec_drive";
inline constexpr std::string_view kLaunchDriveParam = "drive";

// A failed check of the installed files or manifest: the download error's
// code, needs_repair.
LaunchFailure launch_error_to_ui(const content::DepotError& error);
// A path of the manifest that cannot be used inside the game folder: "other"
// with the error's text.
LaunchFailure other_error(const content::DepotError& error);
// A start the system refused: "other" with a fixed text for a program that
// would run with raised rights, else "The game could not be started: {}"
// and, for a common cause, its cause.
LaunchFailure spawn_error_to_ui(const platform::SpawnError& error);
// As spawn_error_to_ui for a start of the program `exe`, but a refusal for
// want of permission on a drive mounted noexec is "other" with kNoexecDrive,
// naming the drive.
LaunchFailure spawn_failure(const platform::SpawnError& error, const std::filesystem::path& exe);

// Starts the game's program in its own session and job; the exit code is
// left for the monitor to observe.
std::expected<telemetry::GameProcess, platform::SpawnError> spawn_game(const std::filesystem::path& exe,
                                                                       const std::vector<std::string>& args,
                                                                       const std::filesystem::path& cwd);

}  // namespace velmarix::downloads
