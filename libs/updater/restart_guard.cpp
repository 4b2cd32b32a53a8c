#include "updater/restart_guard.hpp"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/time_text.hpp"
#include "content/write_file_atomic.hpp"
#include "platform/environment.hpp"
#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "platform/program.hpp"
#include "updater/failed_update.hpp"
#include "updater/folder_installer.hpp"
#include "updater/leftovers.hpp"

namespace velmarix::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool is_file(const fs::path& path) {
  return platform::entry_kind(path).value_or(platform::EntryKind::Missing) == platform::EntryKind::File;
}

// Becomes the previous client again, which never left its folder. Answers
// only when it cannot start.
int run_previous(const GuardPlan& plan) {
  auto ec = platform::replace_process(plan.client_dir / plan.executable, plan.restart_args,
                                      {{std::string(kStartedVariable), std::nullopt}});
  std::fprintf(stderr, "velmarix: cannot start the previous client again: %s\n", ec.message().c_str());
  return 1;
}

void record_failure(const GuardPlan& plan, const std::string& reason, FailedUpdate::Stage stage) {
  FailedUpdate failed{plan.version, plan.previous_version, reason, base::unix_now(), stage};
  if (auto written = content::write_file_atomic(plan.record, failed_update_to_json(failed)); !written) {
    std::fprintf(stderr, "velmarix: cannot record the update that did not start: %s\n",
                 written.error().message().c_str());
  }
}

// Gives the release up: records why, removes it, and becomes the previous
// client, unless a request to end came meanwhile: the guard then ends with
// it, the previous client in place.
int give_up(const GuardPlan& plan, const std::string& reason, platform::BoundChild* child,
            FailedUpdate::Stage stage = FailedUpdate::Stage::Start) {
  record_failure(plan, reason, stage);
  remove_working_folder(plan.work);
  if (child != nullptr) {
    if (int request = child->take_request(); request != 0) return 128 + request;
  }
  return run_previous(plan);
}

// Ends the new client and waits for its end: a process the system is still
// tearing down holds nothing back, the wait only keeps the next step from
// meeting its last moments.
void end_child(platform::BoundChild& child) {
  (void)child.signal(SIGKILL);
  (void)child.wait(30s);
}

// The new client proved its start: its folder takes the client's place, and
// the guard stays its parent until it ends, passing on what asks it to end.
int keep(const GuardPlan& plan, platform::BoundChild& child) {
  if (auto kept = keep_release(plan.work, plan.client_dir); !kept) {
    // A release that cannot take the client's place would run from a folder
    // the next start removes, while the disk keeps the previous client: it is
    // given up as one that did not start, so that no start tries it again
    // soon, and the previous client comes back.
    std::fprintf(stderr, "velmarix: the update started but cannot take the client's place: %s\n", kept.error().c_str());
    end_child(child);
    return give_up(plan, kept.error(), &child, FailedUpdate::Stage::Exchange);
  }
  // The working folder, now holding the previous client, goes at the next
  // start: that start holds the single-instance claim, so no client runs
  // from it then (one started while the new one was on trial may now).
  while (true) {
    auto event = child.wait(std::chrono::hours(1));
    if (event.request != 0) (void)child.signal(event.request);
    if (event.ended) return child.exit_code();
  }
}

int guard(const GuardPlan& plan) {
  // A guard that cannot hold the trial is not alone with it (a start took
  // the working folder for a leftover): the previous client runs as before.
  // The client that became this guard took the trial's lock before and
  // handed it on, so that no start in between takes the working folder for
  // a leftover.
  auto trial = plan.trial_lock >= 0 ? platform::FileLock::adopt(plan.trial_lock, plan.work / kWorkTrial)
                                    : platform::FileLock::acquire(plan.work / kWorkTrial, std::chrono::milliseconds(0));
  if (!trial || !is_file(plan.work / kWorkClient / plan.executable)) {
    std::fprintf(stderr, "velmarix: the update cannot be tried: %s\n",
                 trial ? "its release is gone" : trial.error().message().c_str());
    return run_previous(plan);
  }
  const auto started = plan.work / kWorkStarted;
  auto child = platform::BoundChild::start(plan.work / kWorkClient / plan.executable, plan.restart_args,
                                           {{std::string(kStartedVariable), started.string()}});
  if (!child) return give_up(plan, "it could not be started: " + child.error().message(), nullptr);
  const auto deadline = std::chrono::steady_clock::now() + plan.wait;
  // The mark is looked for at each end of a short wait: the end itself is
  // seen at once, the mark within a tenth of a second.
  while (true) {
    if (is_file(started)) return keep(plan, *child);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    auto event = child->wait(std::min<std::chrono::milliseconds>(left, 100ms));
    if (event.request != 0) {
      // The session ends (a shutdown, a logout) or the player stopped the
      // start: the trial ends unfinished, with the previous client in place
      // and no failure held against the release.
      end_child(*child);
      remove_working_folder(plan.work);
      return 128 + event.request;
    }
    if (event.ended) {
      // A client that said it started and then ended is kept: the end is its own.
      if (is_file(started)) return keep(plan, *child);
      return give_up(plan, "it ended before it had started", &*child);
    }
  }
  // Looked at once more: a word that came with the last wait keeps the client.
  if (is_file(started)) return keep(plan, *child);
  end_child(*child);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(plan.wait).count();
  return give_up(plan, "it did not finish starting within " + std::to_string(seconds) + " s and was ended", &*child);
}

}  // namespace

std::string guard_plan_to_json(const GuardPlan& plan) {
  nlohmann::json j;
  j["work"] = plan.work.string();
  j["client_dir"] = plan.client_dir.string();
  j["executable"] = plan.executable;
  j["restart_args"] = plan.restart_args;
  j["record"] = plan.record.string();
  j["version"] = plan.version;
  j["previous_version"] = plan.previous_version;
  j["wait_ms"] = plan.wait.count();
  j["trial_lock"] = plan.trial_lock;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<GuardPlan> guard_plan_from_json(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  GuardPlan plan;
  try {
    plan.work = j.at("work").get<std::string>();
    plan.client_dir = j.at("client_dir").get<std::string>();
    plan.executable = j.at("executable").get<std::string>();
    plan.restart_args = j.at("restart_args").get<std::vector<std::string>>();
    plan.record = j.at("record").get<std::string>();
    plan.version = j.at("version").get<std::string>();
    plan.previous_version = j.at("previous_version").get<std::string>();
    plan.wait = std::chrono::milliseconds(j.at("wait_ms").get<std::int64_t>());
    plan.trial_lock = j.value("trial_lock", -1);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (plan.work.empty() || plan.client_dir.empty() || plan.executable.empty()) return std::nullopt;
  return plan;
}

void report_started() {
  auto mark = platform::environment_variable(kStartedVariable);
  if (!mark || mark->empty()) return;
  // Before the mark: the guard that sees it may end at once. A client that
  // would still end with its guard says nothing: kept, it would die with it.
  if (auto bound = platform::outlive_parent()) {
    std::fprintf(stderr, "velmarix: cannot report the start of the update: %s\n", bound.message().c_str());
    return;
  }
  // An empty file is the whole mark; it is made once, and again harmlessly.
  std::ofstream(fs::path(*mark), std::ios::app);
}

bool on_trial() {
  auto mark = platform::environment_variable(kStartedVariable);
  return mark && !mark->empty();
}

bool trial_awaiting_start(const std::vector<std::filesystem::path>& folders) {
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const auto trial = it->path() / kWorkTrial;
      if (!is_file(it->path() / kWorkMarker) || !is_file(trial) || is_file(it->path() / kWorkStarted)) continue;
      // Held: a guard runs. Free: its guard ended, and whatever it left is
      // a leftover.
      if (!platform::FileLock::acquire(trial, std::chrono::milliseconds(0))) return true;
    }
  }
  return false;
}

void wait_for_trials(const std::vector<std::filesystem::path>& folders, std::chrono::milliseconds limit) {
  if (on_trial()) return;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (trial_awaiting_start(folders) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
}

std::optional<int> run_restart_guard_if_asked(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != kGuardArgument) return std::nullopt;
  auto plan = argc == 3 ? guard_plan_from_json(argv[2]) : std::nullopt;
  if (!plan) {
    std::fprintf(stderr, "velmarix: the restart guard was given no plan\n");
    return 2;
  }
  return guard(*plan);
}

}  // namespace velmarix::updater
