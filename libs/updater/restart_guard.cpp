#include "updater/restart_guard.hpp"

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/time_text.hpp"
#include "content/write_file_atomic.hpp"
#include "platform/environment.hpp"
#include "platform/folder_swap.hpp"
#include "platform/fs.hpp"
#include "platform/program.hpp"
#include "updater/failed_update.hpp"
#include "updater/leftovers.hpp"

namespace velmarix::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool is_file(const fs::path& path) {
  return platform::entry_kind(path).value_or(platform::EntryKind::Missing) == platform::EntryKind::File;
}

// Puts the previous client back, records why, and becomes it. Answers only
// when that could not be done.
int roll_back(const GuardPlan& plan, const std::string& reason) {
  if (auto ec = platform::exchange_paths(plan.work / kWorkClient, plan.client_dir)) {
    std::fprintf(stderr, "velmarix: the update did not start (%s) and the previous client cannot be put back: %s\n",
                 reason.c_str(), ec.message().c_str());
    return 1;
  }
  (void)platform::sync_folder(plan.client_dir.parent_path());
  FailedUpdate failed{plan.version, plan.previous_version, reason, base::unix_now()};
  if (auto written = content::write_file_atomic(plan.record, failed_update_to_json(failed)); !written) {
    std::fprintf(stderr, "velmarix: cannot record the update that did not start: %s\n",
                 written.error().message().c_str());
  }
  // It now holds the release that did not start, of which only what its
  // marker names goes.
  remove_working_folder(plan.work);
  auto ec = platform::replace_process(plan.client_dir / plan.executable, plan.restart_args,
                                      {{std::string(kStartedVariable), std::nullopt}});
  std::fprintf(stderr, "velmarix: cannot start the previous client again: %s\n", ec.message().c_str());
  return 1;
}

int guard(const GuardPlan& plan, platform::WatchedProcess& watched) {
  const auto started = plan.work / kWorkStarted;
  const auto trial = plan.work / kWorkTrial;
  const auto deadline = std::chrono::steady_clock::now() + plan.wait;
  // Once the new client said it started, the previous one is of no further use.
  auto kept = [&] {
    if (!is_file(started)) return false;
    remove_working_folder(plan.work);
    return true;
  };
  // The mark is looked for at each end of a short wait on the new client's
  // end: the end itself is seen at once, the mark within a tenth of a second.
  while (true) {
    // The old client removes the trial when it could not start the new one
    // and put itself back: nothing is left to watch.
    if (!is_file(trial)) return 0;
    if (kept()) return 0;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    if (watched.wait_end(std::min<std::chrono::milliseconds>(left, 100ms))) {
      // A client that said it started and then ended is kept: the end is its own.
      if (kept() || !is_file(trial)) return 0;
      return roll_back(plan, "it ended before it had started");
    }
  }
  // Looked at once more: a word that came with the last wait keeps the client.
  if (kept()) return 0;
  (void)watched.kill();
  // A process the system is still tearing down cannot hold the folder back;
  // the wait only keeps the previous client from meeting its last moments.
  (void)watched.wait_end(30s);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(plan.wait).count();
  return roll_back(plan, "it did not finish starting within " + std::to_string(seconds) + " s and was ended");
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
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (plan.work.empty() || plan.client_dir.empty() || plan.executable.empty()) return std::nullopt;
  return plan;
}

void report_started() {
  auto mark = platform::environment_variable(kStartedVariable);
  if (!mark || mark->empty()) return;
  // An empty file is the whole mark; it is made once, and again harmlessly.
  std::ofstream(fs::path(*mark), std::ios::app);
}

std::optional<int> run_restart_guard_if_asked(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != kGuardArgument) return std::nullopt;
  auto plan = argc == 3 ? guard_plan_from_json(argv[2]) : std::nullopt;
  if (!plan) {
    std::fprintf(stderr, "velmarix: the restart guard was given no plan\n");
    return 2;
  }
  auto watched = platform::WatchedProcess::inherited();
  if (!watched) {
    std::fprintf(stderr, "velmarix: the restart guard has no client to watch: %s\n", watched.error().message().c_str());
    return 2;
  }
  return guard(*plan, *watched);
}

}  // namespace velmarix::updater
