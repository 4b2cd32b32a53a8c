/*
 * Carries out a restart into a downloaded client update. restart_into_update first counts blockers
 * from the lists the caller read; without confirm, any running game, folder being written or
 * pending download turns the request into a Blocked answer. Otherwise it takes the pending update,
 * marks it installing and quiesces the download manager through RestartHost. It then counts
 * blockers again, and hands the release to the Installer only if none appeared. Every path after
 * the take either installs or puts the update back, sets the status to ready and resumes
 * downloads.
 */
#include "updater/restart.hpp"

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

namespace velmarix::updater {
namespace {

using namespace std::chrono_literals;

// Running games and folders being written always block; downloads block only when the user did not
// confirm.
bool blocked(const Blockers& b, bool confirm) {
  return !b.running.empty() || !b.writing.empty() || (b.downloads > 0 && !confirm);
}

// Uses the injected sleep when set, so tests can run the quiesce loop without waiting in real
// time.
void sleep_for(const QuiesceClock& clock, std::chrono::milliseconds d) {
  if (clock.sleep) {
    clock.sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

}  // namespace

// "queued" and "downloading" count as downloads, "verifying" adds its title to the writing list at
// most once, "running" adds to running, and other states are ignored.
Blockers count_restart_blockers(const std::vector<InstallItem>& installs, std::vector<std::string> writing) {
  Blockers b;
  b.writing = std::move(writing);
  for (const auto& item : installs) {
    if (item.state == "queued" || item.state == "downloading") {
      ++b.downloads;
    } else if (item.state == "verifying") {
      if (std::find(b.writing.begin(), b.writing.end(), item.title) == b.writing.end()) {
        b.writing.push_back(item.title);
      }
    } else if (item.state == "running") {
      b.running.push_back(item.title);
    }
  }
  return b;
}

std::string serialize_restart_outcome(const RestartOutcome& outcome) {
  const auto* blocked = std::get_if<Blocked>(&outcome);
  // A Restarting outcome always serializes to this fixed text.
  if (!blocked) return R"({"outcome":"restarting"})";
  // Ordered, so the keys appear as outcome, running, writing, downloads. The replace handler
  // substitutes invalid UTF-8 in titles instead of letting dump throw.
  nlohmann::ordered_json j;
  j["outcome"] = "blocked";
  j["running"] = blocked->blockers.running;
  j["writing"] = blocked->blockers.writing;
  j["downloads"] = blocked->blockers.downloads;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void quiesce_for_restart(RestartHost& host, const QuiesceClock& clock) {
  host.stop_downloads();
  const auto start = clock.now();
  // Polls every 100 ms. It stops once nothing downloads or writes, or after 10 s when only a
  // download is still active, or after 600 s in any case.
  while (true) {
    auto installs = host.installs();
    bool downloading =
        std::any_of(installs.begin(), installs.end(), [](const InstallItem& i) { return i.state == "downloading"; });
    // Only the host's writing list is waited on, not "verifying" entries of the install list.
    auto writing = host.writing().size();
    auto waited = clock.now() - start;
    if (!downloading && writing == 0) break;
    if (downloading && writing == 0 && waited > 10s) break;
    if (waited > 600s) break;
    sleep_for(clock, 100ms);
  }
  host.flush_telemetry();
}

std::expected<RestartOutcome, RestartFailure> restart_into_update(ClientUpdater& updater, RestartHost& host,
                                                                  Installer& installer,
                                                                  const std::vector<InstallItem>& installs,
                                                                  std::vector<std::string> writing, bool confirm,
                                                                  const QuiesceClock& clock) {
  Blockers blockers = count_restart_blockers(installs, std::move(writing));
  if (blocked(blockers, confirm)) return Blocked{std::move(blockers)};

  // Nothing pending means no quiesce and no status change: the request fails with
  // "no_update_ready".
  auto pending = updater.take_pending_if_ready();
  if (!pending) return std::unexpected(RestartFailure{"no_update_ready", "No update is ready."});
  std::string version = pending->release.version;
  // Status becomes installing before the quiesce, which may take up to 600 s.
  updater.set_update_status(UpdateStatus::installing(version));

  quiesce_for_restart(host, clock);

  // A game started or an uninstall begun while the manager came to rest must
  // still stop the restart: its files would be cut off mid-write.
  Blockers after = count_restart_blockers(host.installs(), host.writing());
  after.downloads = 0;  // the user confirmed, or there were none; stopped ones are paused now
  if (!after.running.empty() || !after.writing.empty()) {
    // The update goes back to the updater so that a later request can restart into it without
    // downloading again.
    updater.put_back(std::move(*pending));
    updater.set_update_status(UpdateStatus::ready(version));
    host.resume_downloads();
    return Blocked{std::move(after)};
  }

  // On success this process is replaced and the call does not return, so both branches below
  // handle a failure.
  auto installed = installer.install_and_restart(pending->release, pending->bytes);
  // Only a failure comes back.
  std::string text =
      installed ? std::string("the update was installed but the client did not restart") : installed.error();
  updater.put_back(std::move(*pending));
  updater.set_update_status(UpdateStatus::ready(version));
  // Needed because the quiesce stopped the download worker; without it downloads would stay
  // stopped after the failed install.
  host.resume_downloads();
  return std::unexpected(RestartFailure{"other", std::move(text)});
}

}  // namespace velmarix::updater
