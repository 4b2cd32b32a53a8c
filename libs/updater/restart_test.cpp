/*
 * Tests the restart into an update against scripted fakes. ScriptedHost answers the restart's
 * polls from plain lists and counts each stop, resume and flush. RecordingInstaller always fails,
 * so every install exercises the way back to a ready update. FakeClock advances only when the
 * quiesce sleeps, so the tests measure waits in simulated time. The tests cover blocker counting
 * and JSON output, requests that are refused, a failed install tried twice, a game started during
 * quiescing, and the quiesce's time limits.
 */
#include "updater/restart.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "platform/testing/temp_dir.hpp"
#include "updater/testing/release_fixture.hpp"

namespace velmarix::updater {
namespace {

using namespace std::chrono_literals;

TEST(RestartBlockers, counts_what_stands_in_the_way) {
  std::vector<InstallItem> installs = {
      {"Alpha", "queued"},           {"Bravo", "downloading"},     {"Charlie", "verifying"},
      {"Delta", "running"},          {"Delta", "running"},         {"Echo", "paused"},
      {"Fox", "installed"},          {"Golf", "update_available"}, {"Hotel", "needs_repair"},
      {"Uninstalling", "verifying"},
  };
  // The assertions below expect the following. Queued and downloading count as downloads (2).
  // Paused, installed, update_available and needs_repair count for nothing. The running Delta
  // appears twice, as listed. Writing holds the given names first and then verifying items, with
  // Uninstalling, which is in both, appearing once.
  Blockers b = count_restart_blockers(installs, {"Uninstalling"});
  EXPECT_EQ(b.downloads, 2u);
  EXPECT_EQ(b.running, (std::vector<std::string>{"Delta", "Delta"}));
  EXPECT_EQ(b.writing, (std::vector<std::string>{"Uninstalling", "Charlie"}));
  EXPECT_EQ(serialize_restart_outcome(Blocked{b}),
            R"({"outcome":"blocked","running":["Delta","Delta"],"writing":["Uninstalling","Charlie"],"downloads":2})");
  EXPECT_EQ(serialize_restart_outcome(Restarting{}), R"({"outcome":"restarting"})");
}

// The rest of the client as the restart sees it, scripted per poll.
struct ScriptedHost : RestartHost {
  std::vector<InstallItem> list;
  std::vector<std::string> writing_list;
  // Installs and writing lists answered after the manager was stopped.
  std::function<void(ScriptedHost&)> on_stop;
  int stops = 0, resumes = 0, flushes = 0;

  std::vector<InstallItem> installs() override { return list; }
  std::vector<std::string> writing() override { return writing_list; }
  // Counts the stop, then lets on_stop change what later polls answer; this lets a test simulate a
  // change that happens while downloads come to rest.
  void stop_downloads() override {
    ++stops;
    if (on_stop) on_stop(*this);
  }
  void resume_downloads() override { ++resumes; }
  void flush_telemetry() override { ++flushes; }
};

struct RecordingInstaller : Installer {
  int calls = 0;
  std::string seen;
  std::expected<void, std::string> install_and_restart(const FoundRelease& release, std::string_view bytes) override {
    ++calls;
    seen = release.version + ":" + std::string(bytes);
    // Records version and bytes as "0.3.0:installer bytes" so the test can check what was handed
    // over, then always fails.
    return std::unexpected("disk full");
  }
};

// A clock that moves only when the quiesce sleeps.
struct FakeClock {
  std::chrono::steady_clock::time_point t{};
  std::vector<std::chrono::milliseconds> sleeps;
  // now() reads t, and sleep() records each duration and adds it to t, so t minus the epoch is the
  // total time waited. The lambdas capture this, so the FakeClock must outlive the QuiesceClock.
  QuiesceClock clock() {
    return {[this] { return t; },
            [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      t += d;
            }};
  }
};

class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UpdaterSettings s;
    s.current_version = "0.2.3";
    // Nothing is published for this updater, so a request that gets past the blockers can only
    // meet "no update ready".
    updater_ = std::make_unique<ClientUpdater>(s, [this](const std::string& json) { events_.push_back(json); });
  }
  std::vector<std::string> events_;
  std::unique_ptr<ClientUpdater> updater_;
};

TEST_F(RestartTest, blocked_requests_change_nothing) {
  ScriptedHost host;
  RecordingInstaller installer;
  struct Case {
    std::vector<InstallItem> installs;
    std::vector<std::string> writing;
    bool confirm;
    std::string json;
  };
  // A queued download blocks only when confirm is false; the ready tests below pass true with a
  // queued item and reach the installer. Running and writing items block even when confirmed.
  const Case cases[] = {
      {{{"A", "queued"}}, {}, false, R"({"outcome":"blocked","running":[],"writing":[],"downloads":1})"},
      {{{"A", "running"}}, {}, true, R"({"outcome":"blocked","running":["A"],"writing":[],"downloads":0})"},
      {{}, {"B"}, true, R"({"outcome":"blocked","running":[],"writing":["B"],"downloads":0})"},
  };
  for (const auto& c : cases) {
    auto out = restart_into_update(*updater_, host, installer, c.installs, c.writing, c.confirm);
    ASSERT_TRUE(out);
    EXPECT_EQ(serialize_restart_outcome(*out), c.json);
  }
  // A refused request stops no downloads and emits no status event.
  EXPECT_EQ(host.stops, 0);
  EXPECT_TRUE(events_.empty());
  // Nothing blocks and nothing is ready: the status decides.
  auto out = restart_into_update(*updater_, host, installer, {{"P", "paused"}, {"I", "installed"}}, {}, false);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, "no_update_ready");
  EXPECT_EQ(out.error().text, "No update is ready.");
}

// An updater holding a downloaded, verified release.
class ReadyRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_ = std::make_unique<testing::ReleaseFixture>(dir_.path());
    // Publishes 0.3.0 so that the check below finds, downloads and verifies it. The events are
    // then cleared so each test sees only its own.
    fixture_->publish("0.3.0", "installer bytes");
    updater_ = std::make_unique<ClientUpdater>(fixture_->settings(),
                                               [this](const std::string& json) { events_.push_back(json); });
    updater_->check_client_update();
    ASSERT_EQ(updater_->update_snapshot().status, UpdateStatus::ready("0.3.0"));
    events_.clear();
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(nlohmann::json::parse(e)["status"]);
    return out;
  }
  platform::testing::TempDir dir_;
  std::unique_ptr<testing::ReleaseFixture> fixture_;
  std::vector<std::string> events_;
  std::unique_ptr<ClientUpdater> updater_;
  FakeClock clock_;
};

TEST_F(ReadyRestartTest, a_failed_install_puts_the_update_back_and_lets_downloads_run_again) {
  ScriptedHost host;
  RecordingInstaller installer;
  // Runs twice to show that a failure leaves the update ready to try again. Each attempt reaches
  // the installer, maps "disk full" to code "other", restores the ready status, resumes downloads
  // once and flushes telemetry once.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto out = restart_into_update(*updater_, host, installer, {{"Q", "queued"}}, {}, true, clock_.clock());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, "other");
    EXPECT_EQ(out.error().text, "disk full");
    EXPECT_EQ(installer.calls, attempt);
    EXPECT_EQ(installer.seen, "0.3.0:installer bytes");
    EXPECT_EQ(updater_->update_snapshot().status, UpdateStatus::ready("0.3.0"));
    EXPECT_EQ(host.resumes, attempt);
  }
  EXPECT_EQ(statuses(), (std::vector<std::string>{"installing", "ready", "installing", "ready"}));
  EXPECT_EQ(host.flushes, 2);
}

TEST_F(ReadyRestartTest, a_game_started_while_downloads_came_to_rest_stops_the_restart) {
  ScriptedHost host;
  host.list = {{"A", "downloading"}};
  // After the stop, A is paused, so no downloads remain, but B is running. The recheck after the
  // stop is therefore blocked by B alone.
  host.on_stop = [](ScriptedHost& h) { h.list = {{"A", "paused"}, {"B", "running"}}; };
  RecordingInstaller installer;
  auto out = restart_into_update(*updater_, host, installer, host.list, {}, true, clock_.clock());
  ASSERT_TRUE(out);
  EXPECT_EQ(serialize_restart_outcome(*out), R"({"outcome":"blocked","running":["B"],"writing":[],"downloads":0})");
  EXPECT_EQ(installer.calls, 0);
  // The refused restart resumes the downloads it stopped, and the release stays pending, as
  // take_pending_if_ready shows.
  EXPECT_EQ(host.resumes, 1);
  EXPECT_EQ(updater_->update_snapshot().status, UpdateStatus::ready("0.3.0"));
  EXPECT_TRUE(updater_->take_pending_if_ready());
}

TEST(Quiesce, waits_for_downloads_at_most_10_s_and_for_writing_at_most_600_s) {
  struct Case {
    std::vector<InstallItem> stays;
    std::vector<std::string> writing;
    std::chrono::milliseconds waited;
  };
  // In the expected waits, a download that never comes to rest ends the wait at 10'100 ms. A
  // writing item keeps it going to 600'100 ms. Queued and paused items cause no wait at all.
  const Case cases[] = {
      {{}, {}, 0ms},
      {{{"A", "downloading"}}, {}, 10'100ms},
      {{{"A", "downloading"}}, {"B"}, 600'100ms},
      {{{"A", "queued"}, {"C", "paused"}}, {}, 0ms},  // nothing starts them once the worker ended
  };
  for (const auto& c : cases) {
    ScriptedHost host;
    host.list = c.stays;
    host.writing_list = c.writing;
    FakeClock clock;
    quiesce_for_restart(host, clock.clock());
    // Total simulated time, since the fake clock starts at the epoch.
    EXPECT_EQ(clock.t - std::chrono::steady_clock::time_point{}, c.waited);
    EXPECT_EQ(host.stops, 1);
    EXPECT_EQ(host.flushes, 1);
  }
}

}  // namespace
}  // namespace velmarix::updater
