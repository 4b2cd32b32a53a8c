#pragma once
// The trial of a new client: an update is kept only once its client has
// started and said so, and nothing in the client's folder changes before.
// The old client unpacks the release into a working folder (leftovers.hpp)
// and becomes the guard of its trial: it replaces itself with its own
// executable (still in the client's folder) started with kGuardArgument, and
// the guard starts the new client from the working folder as its child,
// bound to it (the system ends the child when the guard ends, however the
// guard ends), and waits for its word. Once the new client said it started,
// the guard exchanges the two folders in one rename, so that the client's
// folder holds the release and the working folder the previous client, and
// stays the new client's parent until it ends, answering its exit code. When
// the new client ends before it said it started, or stays silent past the
// wait (it is killed), or the exchange fails (the new client is then ended),
// the guard records the failure (failed_update.hpp) so that the previous
// client says so and does not install that release again at once, removes
// the release and becomes the previous client again.
//
// So whoever stops the trial, and wherever, the client's folder holds a
// client that started: a guard asked to end (SIGTERM, SIGHUP, SIGINT, on
// whichever of its threads they land: the web engine's libraries start one
// before main; from its exec on, as the guard starts with them held back
// until its handlers are in place) ends the new client and removes the release before it ends,
// with 128 and the signal, and once the exchange is made passes them on to
// the new client instead; a guard that is
// killed takes the new client with it; and a power cut leaves the previous
// client in place, or the new one once it proved its start (the exchange is
// one rename). What such a stop leaves in the working folder, the next start
// removes as a leftover.
//
// The new client says it started through a mark: the guard names it in the
// new client's environment (kStartedVariable), and the client writes it with
// report_started once its own window is up (the headless driver: once it
// answered its first command). A start handed over to a client that already runs
// proves nothing of the new client and writes nothing. A start without that
// variable (any start but the first after an update) writes nothing.
//
// From before the guard exists until it ends, the working folder's kWorkTrial
// file is locked (the client that becomes the guard takes the lock and hands
// it on across the exec): a start that finds a working folder whose trial is
// held leaves it alone, so the new client's own start never removes itself;
// and a second start of the client while the new one has not yet proved its
// start waits for it (wait_for_trials), so that it cannot take the
// single-instance claim from the client on trial.
//
// Thread-safety: report_started is for the main thread only (the binding to
// the guard is the main thread's; elsewhere it writes nothing), any number of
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
  std::filesystem::path work;        // the working folder; its kWorkClient holds the new client
  std::filesystem::path client_dir;  // the client's folder, holding the previous client
  std::string executable;            // the executable's name inside the client's folder
  std::vector<std::string> restart_args;
  std::filesystem::path record;  // where a failed update is recorded
  std::string version;           // the new client's
  std::string previous_version;  // the client's that restarted into it
  std::chrono::milliseconds wait = kStartWait;
  int trial_lock = -1;  // the descriptor of the trial's lock, handed on; -1 for none
};

std::string guard_plan_to_json(const GuardPlan& plan);
std::optional<GuardPlan> guard_plan_from_json(std::string_view text);

// Writes this client's start mark when its start follows an update; from
// then on the client outlives its guard. Main thread only.
void report_started();

// Whether this client's start follows an update (it runs on trial, its
// start mark named in its environment).
bool on_trial();

// Whether a working folder directly in one of `folders` holds a trial whose
// guard runs and whose new client has not yet said it started.
bool trial_awaiting_start(const std::vector<std::filesystem::path>& folders);

// Waits, at most `limit`, while trial_awaiting_start: a start during a
// trial then meets the client on trial once it started, or the previous
// client once the trial gave up. Answers at once in a client on trial.
void wait_for_trials(const std::vector<std::filesystem::path>& folders, std::chrono::milliseconds limit);

// When the arguments ask for a guard (kGuardArgument and a plan), runs it and
// answers the process's exit code: the new client's once it proved its start
// and ended, 128 and the signal when the guard was asked to end during the
// trial, 1 when the previous client cannot be started again. A guard that
// gives the release up becomes the previous client and does not return. None
// for any other arguments: the client starts as usual.
std::optional<int> run_restart_guard_if_asked(int argc, char** argv);

}  // namespace velmarix::updater
