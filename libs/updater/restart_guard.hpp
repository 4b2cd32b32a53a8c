#pragma once
// The trial of a new client: an update is kept only once its client has
// started and said so. Until then the previous client waits in the working
// folder (leftovers.hpp), and a guard watches: a process that the restart
// starts from the previous client's executable and that outlives the old
// client, since the new one takes the old one's place in the same process.
// The guard puts the previous client back and starts it again when the new
// one ends before it said it started (a loader that cannot start it exits at
// once) or stays silent past the wait (it kills it first); it records the
// failure (failed_update.hpp) so that the previous client says so and does
// not install that release again at once. Once the new client said it
// started, the guard removes the working folder with the previous client.
//
// The new client says it started through a mark: the restart names it in the
// new client's environment (kStartedVariable), and the client writes it with
// report_started once its window is up (the headless driver: once set-up is
// done). A start without that variable (any start but the first after an
// update) writes nothing.
//
// While the guard runs it holds a lock on the working folder's kWorkTrial
// file: a start that finds a working folder whose trial is held leaves it
// alone, so the new client's own start never removes the previous client.
//
// Thread-safety: report_started may be called from any thread, any number of
// times; the guard is a process of its own.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarix::updater {

// The environment variable that names the mark of a new client's start.
inline constexpr std::string_view kStartedVariable = "VELMARIX_UPDATE_STARTED_MARK";

// The first argument of a client started as a guard; the second is its plan.
inline constexpr std::string_view kGuardArgument = "--velmarix-restart-guard";

// In a working folder: the file whose lock the guard holds while the new
// client is on trial, and the mark the new client writes once it started.
inline constexpr std::string_view kWorkTrial = "trial";
inline constexpr std::string_view kWorkStarted = "started";

// How long a new client may take to say it started: a window that a loaded
// machine brings up in seconds, with a wide margin.
inline constexpr std::chrono::seconds kStartWait{120};

// What the guard of one restart knows.
struct GuardPlan {
  std::filesystem::path work;        // the working folder; its kWorkClient holds the previous client
  std::filesystem::path client_dir;  // the client's folder, now holding the new client
  std::string executable;            // the executable's name inside the client's folder
  std::vector<std::string> restart_args;
  std::filesystem::path record;  // where a failed update is recorded
  std::string version;           // the new client's
  std::string previous_version;  // the client's that restarted into it
  std::chrono::milliseconds wait = kStartWait;
};

std::string guard_plan_to_json(const GuardPlan& plan);
std::optional<GuardPlan> guard_plan_from_json(std::string_view text);

// Writes this client's start mark when its start follows an update.
void report_started();

// When the arguments ask for a guard (kGuardArgument and a plan), runs it and
// answers the process's exit code: 0 once the new client proved its start or
// the restart was given up by the old client, 1 when nothing could be put
// back. A guard that puts the previous client back becomes that client and
// does not return. None for any other arguments: the client starts as usual.
std::optional<int> run_restart_guard_if_asked(int argc, char** argv);

}  // namespace velmarix::updater
