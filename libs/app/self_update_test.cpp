// The self-update commands through the command bridge against a signed
// release on a fake web host: the check that ends "ready", a restart that a
// download blocks, and a failed install that puts the update back and lets
// the download manager run again.

#include "app/self_update.hpp"

#include <gtest/gtest.h>

#include "app/testing/app_fixture.hpp"
#include "app/testing/manual_start.hpp"
#include "content/testing/test_build.hpp"
#include "downloads/manager.hpp"
#include "platform/mutex.hpp"
#include "updater/folder_installer.hpp"
#include "updater/leftovers.hpp"
#include "updater/testing/release_fixture.hpp"

namespace velmarix::app {
namespace {

using nlohmann::json;
using service::testing::FakeAnswer;
using testing::AppFixture;
using testing::FixtureOptions;

using content::testing::kTestGameId;

// An install that fails the way a full disk would, keeping what it was given.
struct FailingInstaller final : updater::Installer {
  // Keeps each call's version and bytes under the mutex, then always fails with the disk-full
  // text, so each restart attempt adds exactly one entry and the tests can count attempts.
  std::expected<void, std::string> install_and_restart(const updater::FoundRelease& release,
                                                       std::string_view bytes) override {
    platform::MutexLock lock(mutex);
    // The tests read `installed` under the same mutex, so the copy is made while the lock is held.
    installed.emplace_back(release.version, std::string(bytes));
    return std::unexpected(std::string("no space left on the device"));
  }
  platform::Mutex mutex;
  std::vector<std::pair<std::string, std::string>> installed GUARDED_BY(mutex);
};

// The command's answer is the snapshot's JSON text inside a JSON string.
json snapshot_of(const Answer& a) {
  // The failing answer's text is printed with the expectation, and parsing still goes ahead.
  EXPECT_TRUE(a.ok) << a.json;
  // The outer parse yields the JSON string, and the inner parse turns its text into the snapshot
  // object.
  return json::parse(json::parse(a.json).get<std::string>());
}

// Collects the "status" of each "client-update" event, in the order the shell recorded them.
std::vector<std::string> update_statuses(const HeadlessShell& shell) {
  std::vector<std::string> out;
  for (const auto& e : shell.events_named("client-update")) out.push_back(e.payload["status"]);
  return out;
}

// Members initialize in declaration order: `release` needs `tmp`, and `f{options()}` reads
// `release` and `installer`, so `f` must stay last.
struct Updates {
  platform::testing::TempDir tmp;
  updater::testing::ReleaseFixture release{tmp.path()};
  std::shared_ptr<FailingInstaller> installer = std::make_shared<FailingInstaller>();
  AppFixture f{options()};

  FixtureOptions options() {
    FixtureOptions o;
    o.signed_in = true;
    o.self_update.settings = release.settings("0.2.3");
    // The fixture's self-update uses the failing installer instead of one that would replace the
    // running test binary.
    o.self_update.installer = installer;
    return o;
  }

  // Installs of the game wait this long for its build at the service.
  void hold_build_lookup(std::chrono::milliseconds delay, int status) {
    // The fake service answers the build lookup with `status` only after `delay`, which keeps an
    // install "under way" for that long.
    FakeAnswer answer = FakeAnswer::error(status, "not_found", "no build");
    answer.delay = delay;
    f.service.set("GET", "/v1/games/" + std::string(kTestGameId) + "/channels/stable/build?platform=linux-x86_64",
                  answer);
  }

  // The command answers "null" once the install is taken up, before its build lookup ends.
  Answer install() {
    return f.call("install", {{"game", {{"id", kTestGameId}, {"slug", "test-game"}, {"title", "Test Game"}}},
                              {"channel", "stable"}});
  }
};

TEST(SelfUpdate, ACheckEndsReadyAndARunningDownloadBlocksTheRestart) {
  Updates u;
  // Compared as raw text: `json(R"(...)").dump()` quotes the snapshot text as a JSON string, so
  // the key order must match exactly, before any check has run.
  EXPECT_EQ(u.f.call("client_update_state").json,
            json(R"({"status":"idle","current_version":"0.2.3","required":false,"notes":null})").dump());
  // An enabled updater is not simulated.
  EXPECT_EQ(json::parse(u.f.call("app_info").json)["simulated"], json({"code_signing", "crash_reports"}));

  // Publishes release 0.3.0 whose download bytes are "the new client".
  u.release.publish("0.3.0", "the new client");
  // The check command returns only once the download ended, so its answer is already "ready".
  json ready = snapshot_of(u.f.call("client_update_check"));
  EXPECT_EQ(ready, json::parse(R"({"status":"ready","version":"0.3.0","current_version":"0.2.3","required":false,)"
                               R"("notes":"Release 0.3.0"})"));
  auto statuses = update_statuses(*u.f.shell);
  // Only the first two statuses and the last are pinned; any repeats between "downloading" and
  // "ready" are allowed.
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses.front(), "checking");
  EXPECT_EQ(statuses[1], "downloading");
  EXPECT_EQ(statuses.back(), "ready");
  // The last event carries the same snapshot that the command answered.
  EXPECT_EQ(u.f.shell->events_named("client-update").back().payload, ready);
  EXPECT_EQ(snapshot_of(u.f.call("client_update_state")), ready);

  // A download under way (its build still asked for) blocks unless confirmed.
  u.hold_build_lookup(std::chrono::milliseconds(1500), 404);
  ASSERT_EQ(u.install().json, "null");
  // With the build lookup held for 1500 ms, one download is still counted, and without
  // confirmation the restart answers "blocked" with downloads:1.
  Answer blocked = u.f.call("client_update_restart", {{"confirm", false}});
  EXPECT_EQ(blocked, (Answer{true, json(R"({"outcome":"blocked","running":[],"writing":[],"downloads":1})").dump()}));
  // A blocked restart leaves the update ready and never reaches the installer.
  EXPECT_EQ(snapshot_of(u.f.call("client_update_state")), ready);
  platform::MutexLock lock(u.installer->mutex);
  EXPECT_TRUE(u.installer->installed.empty());
}

TEST(SelfUpdate, AFailedInstallPutsTheUpdateBackAndDownloadsRunAgain) {
  Updates u;
  u.release.publish("0.3.0", "the new client");
  ASSERT_EQ(snapshot_of(u.f.call("client_update_check"))["status"], "ready");
  // Counts the earlier events so that only the statuses caused by the restart are compared below.
  std::size_t before = u.f.shell->events_named("client-update").size();

  Answer failed = u.f.call("client_update_restart", {{"confirm", true}});
  // The installer's failure text reaches the page as an "other" error, and the answer is not ok.
  EXPECT_EQ(failed, (Answer{false, R"({"code":"other","text":"no space left on the device"})"}));
  {
    platform::MutexLock lock(u.installer->mutex);
    ASSERT_EQ(u.installer->installed.size(), 1u);
    // The installer got the published version and its exact bytes.
    EXPECT_EQ(u.installer->installed[0], (std::pair<std::string, std::string>{"0.3.0", "the new client"}));
  }
  auto statuses = update_statuses(*u.f.shell);
  // The failed install goes from "installing" back to "ready", not to an error status.
  EXPECT_EQ(std::vector<std::string>(statuses.begin() + static_cast<std::ptrdiff_t>(before), statuses.end()),
            (std::vector<std::string>{"installing", "ready"}));
  EXPECT_EQ(snapshot_of(u.f.call("client_update_state"))["status"], "ready");

  // The download manager was stopped for the install and runs again: a new
  // install is taken up by its worker (and fails for want of a build).
  u.hold_build_lookup(std::chrono::milliseconds(0), 404);
  ASSERT_EQ(u.install().json, "null");
  // Waits up to 120 s for the worker's notice; the 404 build lookup makes it an error.
  ASSERT_TRUE(u.f.shell->wait_for("notice", 1, std::chrono::seconds(120)));
  EXPECT_EQ(u.f.shell->events_named("notice")[0].payload["level"], "error");

  // The update stayed: a second try reaches the installer again.
  EXPECT_FALSE(u.f.call("client_update_restart", {{"confirm", true}}).ok);
  platform::MutexLock lock(u.installer->mutex);
  // The second confirmed restart reached the installer again, so the downloaded update was kept
  // after the first failure.
  EXPECT_EQ(u.installer->installed.size(), 2u);
}

// Signed in, with the release's updater settings and the installer that
// replaces the folder of the client at `executable`.
FixtureOptions folder_installer_options(updater::testing::ReleaseFixture& release,
                                        const std::filesystem::path& executable, const std::filesystem::path& updates) {
  FixtureOptions o;
  o.signed_in = true;
  o.self_update.settings = release.settings("0.2.3");
  // The real folder installer over `executable`, with its working folders under `updates`.
  o.self_update.installer = std::make_shared<updater::FolderInstaller>(executable, updates);
  return o;
}

TEST(SelfUpdate, AClientOutsideAFolderOfItsOwnSaysUpdatesAreOffAndTouchesNothing) {
  platform::testing::TempDir tmp;
  updater::testing::ReleaseFixture release{tmp.path()};
  release.publish("0.3.0", "the new client");
  // ~/.local/bin, say: the client beside programs of others.
  const auto bin = tmp.path() / "bin";
  // The client shares `bin` with another program and has no client marker, which makes the folder
  // not its own.
  content::testing::write_all(bin / "velmarix", "this client");
  content::testing::write_all(bin / "other-tool", "someone else's");
  AppFixture f{folder_installer_options(release, bin / "velmarix", tmp.path() / "updates")};

  const json disabled = {{"status", "disabled"},
                         {"reason", "not_own_folder"},
                         {"message", updater::UpdateStatus::not_own_folder(bin.string()).message},
                         {"current_version", "0.2.3"},
                         {"required", false},
                         {"notes", nullptr}};
  // The message names the folder, so the user sees which folder was refused.
  EXPECT_NE(disabled["message"].get<std::string>().find(bin.string()), std::string::npos);
  EXPECT_EQ(snapshot_of(f.call("client_update_state")), disabled);
  EXPECT_EQ(snapshot_of(f.call("client_update_check")), disabled);
  // The disabled check makes no request to the web host at all.
  EXPECT_EQ(release.service().request_count(), 0u);
  // A disabled updater adds "client_update" to the simulated list, which the enabled case lacks.
  EXPECT_EQ(json::parse(f.call("app_info").json)["simulated"],
            json({"code_signing", "crash_reports", "client_update"}));
  // Nothing was downloaded, so a confirmed restart finds no update ready.
  EXPECT_EQ(f.call("client_update_restart", {{"confirm", true}}),
            (Answer{false, R"({"code":"no_update_ready","text":"No update is ready."})"}));

  EXPECT_EQ(content::testing::read_all(bin / "other-tool"), "someone else's");
  EXPECT_EQ(content::testing::read_all(bin / "velmarix"), "this client");
  // Exactly the two files remain in `bin`: no working copy or backup was left beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bin), std::filesystem::directory_iterator()), 2);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "updates"));
}

TEST(SelfUpdate, AClientWhoseMarkerIsTooLargeToReadSaysSoAndTouchesNothing) {
  platform::testing::TempDir tmp;
  updater::testing::ReleaseFixture release{tmp.path()};
  release.publish("0.3.0", "the new client");
  const auto client = tmp.path() / "client";
  content::testing::write_all(client / "velmarix", "this client");
  updater::testing::mark_client_folder(client);
  // 5,460,000 bytes is above the 4 MiB (4,194,304 bytes) reading limit; the sparse file takes no
  // real disk space.
  std::filesystem::resize_file(client / updater::kClientMarker, 5'460'000);  // sparse
  AppFixture f{folder_installer_options(release, client / "velmarix", tmp.path() / "updates")};

  const json snapshot = snapshot_of(f.call("client_update_state"));
  EXPECT_EQ(snapshot["status"], "disabled");
  EXPECT_EQ(snapshot["reason"], "marker_too_large");
  EXPECT_EQ(snapshot["message"],
            "Velmarix updates itself only in the folder its download unpacked, which the marker "
            ".velmarix-client there names. The marker in " +
                client.string() + " is too large to be read (over 4 MiB), so this copy does not update itself.");
  // The marker check ends before any request, as in the case of a folder that is not the client's
  // own.
  EXPECT_EQ(release.service().request_count(), 0u);
  EXPECT_EQ(content::testing::read_all(client / "velmarix"), "this client");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "updates"));
}

TEST(SelfUpdate, StartRemovesWhatEarlierUpdatesLeftAndBuildsADisabledUpdaterWithoutAnAddress) {
  platform::testing::TempDir dir;
  auto state = dir.path() / "state";
  auto work = updater_work_root(state);
  // A leftover install folder carrying the work marker, which start is expected to remove.
  std::filesystem::create_directories(work / "Velmarix-0.2.2-updater-1f2e" / "client");
  content::testing::write_all(work / "Velmarix-0.2.2-updater-1f2e" / "client" / "velmarix", "old client");
  updater::testing::mark_client_folder(work / "Velmarix-0.2.2-updater-1f2e" / "client", "0.2.2");
  content::testing::write_all(work / "Velmarix-0.2.2-updater-1f2e" / updater::kWorkMarker, "");
  // A plain file whose name looks like a work folder; it carries no marker and must survive.
  content::testing::write_all(work / "Velmarix-0.2.2-updater-file", "not a folder");

  service::testing::FakeService service;
  // An empty web address gives the build no update address, so the updater starts disabled.
  testing::ManualStart start(service.base_url(), "", state);  // no web address: no update address
  auto client = start.start();
  ASSERT_TRUE(client);
  EXPECT_FALSE(std::filesystem::exists(work / "Velmarix-0.2.2-updater-1f2e"));
  EXPECT_TRUE(std::filesystem::exists(work / "Velmarix-0.2.2-updater-file"));

  ASSERT_TRUE(start.app->self_update());
  EXPECT_EQ(start.app->self_update()->updater->update_snapshot().status, updater::UpdateStatus::disabled());
  // Even a disabled updater reports the configured version as its current version.
  EXPECT_EQ(start.app->self_update()->updater->current_version(), start.app->config().version);
  (*client)->manager->stop_for_restart();
}

}  // namespace
}  // namespace velmarix::app
