// The self-update of the real client, end to end: an older `velmarix` in a
// client folder of its own finds a newer release of itself on the local
// service, downloads and verifies it, and the page asks for the restart; the
// folder installer puts the release in place of the folder and starts it, and
// the new client answers app_info with the newer version.
//
// The development build talks to the local service at its fixed addresses
// (127.0.0.1:8787 and :3000), so the whole run happens in a network namespace
// of its own: those ports are free there whatever else runs on the machine.
// The client runs under Xvfb with HOME and the XDG folders in a fresh
// temporary folder and hardware acceleration off, as the window test does.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "gtk/testing/client_env.hpp"
#include "gtk/testing/test_network.hpp"
#include "gtk/testing/update_trial.hpp"
#include "platform/testing/slurp.hpp"
#include "platform/testing/temp_dir.hpp"
#include "updater/client_folder.hpp"
#include "updater/failed_update.hpp"
#include "updater/leftovers.hpp"

namespace velmarix::desktop {
namespace {

namespace fs = std::filesystem;

using platform::testing::slurp;
using testing::quoted;

nlohmann::json read_json(const fs::path& p) { return nlohmann::json::parse(slurp(p), nullptr, false); }

int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

TEST(SelfUpdateWindowTest, an_older_client_restarts_into_a_newer_release_from_the_local_service) {
  // The service answers at the development build's fixed addresses.
  const testing::TestNetwork network;
  if (!network.unavailable().empty()) GTEST_SKIP() << network.unavailable();
  platform::testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path out = home / "out";
  const fs::path service_data = home / "service";
  const fs::path client = dir.path() / "apps" / "velmarix";
  const fs::path next = dir.path() / "next";
  for (const auto& folder : {out, home / "run", client, next}) fs::create_directories(folder);

  // Both clients without their debug sections: what a release ships, and a
  // quarter of the bytes to pack and unpack.
  auto copy_client = [](const char* from, const fs::path& to) {
    std::string cmd = "objcopy --strip-debug " + quoted(from) + " " + quoted(to.string());
    return exit_status(std::system(cmd.c_str()));
  };
  ASSERT_EQ(copy_client(VELMARIX_DESKTOP_EXE, client / "velmarix"), 0);
  ASSERT_EQ(copy_client(VELMARIX_DESKTOP_NEXT_EXE, next / "velmarix"), 0);
  // The older client's folder is its own, as its release left it: an update
  // replaces no other folder.
  std::ofstream(client / updater::kClientMarker) << nlohmann::json{
      {"package", std::string(updater::kPackageName)},
      {"version", VELMARIX_DESKTOP_VERSION_TEXT},
      {"entries", {"velmarix"}}}.dump();

  // The newer release, signed with the development key the older client
  // trusts, in the local service's data folder at the address the
  // development build checks.
  const fs::path source = VELMARIX_SOURCE_DIR;
  std::string release = quoted((source / "scripts" / "release.sh").string()) + " --version " +
                        VELMARIX_DESKTOP_NEXT_VERSION + " --out " + quoted(service_data.string()) + " --client-dir " +
                        quoted(next.string()) + " --key " +
                        quoted((source / "testdata" / "updater" / "dev-updater.key").string()) + " > " +
                        quoted((dir.path() / "release.log").string()) + " 2>&1";
  ASSERT_EQ(exit_status(std::system(release.c_str())), 0) << slurp(dir.path() / "release.log");

  // In the run's network: loopback up in a namespace of its own, the local service on its default ports,
  // then the older client, which checks, restarts and (as the newer one)
  // reports and ends. The service ends with the run.
  const std::string script = R"SH(
    if [ -n "$PRIVATE" ]; then ip link set lo up || exit 90; fi
    $ENV "$SERVICE" --data-dir "$DATA" --no-seed > service.log 2>&1 &
    service=$!
    i=0
    while ! grep -q "web on" service.log && [ $i -lt 1800 ]; do sleep 0.1; i=$((i+1)); done
    $ENV timeout 900 xvfb-run -a -s "-screen 0 1400x900x24 -noreset" "$CLIENT" --self-test out --self-test-update > client.log 2>&1
    echo $? > out/status
    kill $service
    wait $service
  )SH";
  std::ostringstream cmd;
  cmd << "cd " << quoted(home.string()) << " && ENV=" << quoted(testing::client_env(home))
      << " SERVICE=" << quoted(VELMARIX_LOCAL_SERVICE_EXE) << " DATA=" << quoted(service_data.string())
      << " CLIENT=" << quoted((client / "velmarix").string()) << " PRIVATE=" << (network.is_private() ? "1" : "") << " "
      << network.prefix() << "sh -c " << quoted(script) << " > " << quoted((home / "run.log").string()) << " 2>&1";
  int status = exit_status(std::system(cmd.str().c_str()));
  const std::string logs = "run:\n" + slurp(home / "run.log") + "\nclient:\n" + slurp(home / "client.log") +
                           "\nservice:\n" + slurp(home / "service.log");
  ASSERT_EQ(status, 0) << logs;

  // The older client found the release, verified and ready, and asked for
  // the restart...
  nlohmann::json before = read_json(out / "restart.json");
  ASSERT_TRUE(before.is_object()) << "the older client never asked for the restart\n" << logs;
  EXPECT_EQ(before["version"], VELMARIX_DESKTOP_VERSION_TEXT);
  EXPECT_EQ(before["checks"]["app_info"]["detail"]["version"], VELMARIX_DESKTOP_VERSION_TEXT);
  const nlohmann::json& found = before["checks"]["client_update_check"]["detail"];
  EXPECT_EQ(found["status"], "ready") << found.dump();
  EXPECT_EQ(found["version"], VELMARIX_DESKTOP_NEXT_VERSION);

  // ...and the process that ended is the newer one, with nothing newer to find.
  nlohmann::json after = read_json(out / "report.json");
  ASSERT_TRUE(after.is_object()) << "the newer client never reported\n" << logs;
  EXPECT_EQ(after["checks"]["app_info"]["detail"]["version"], VELMARIX_DESKTOP_NEXT_VERSION);
  EXPECT_EQ(after["checks"]["client_update_check"]["detail"]["status"], "up_to_date")
      << after["checks"]["client_update_check"].dump();
  EXPECT_FALSE(after["checks"].contains("client_update_restart")) << after["checks"]["client_update_restart"].dump();
  for (const auto& [name, check] : after["checks"].items())
    EXPECT_TRUE(check.value("ok", false)) << name << ": " << check.dump();
  EXPECT_EQ(slurp(out / "status"), "0\n") << logs;

  // The client's folder holds the release.
  EXPECT_TRUE(slurp(client / "velmarix") == slurp(next / "velmarix"));
  EXPECT_TRUE(fs::is_regular_file(client / updater::kClientMarker));

  // Nothing of either client is left running (web view processes included,
  // and the guard of the newer client's start).
  const std::vector<std::string> left = testing::processes_left_with_home(home);
  EXPECT_TRUE(left.empty()) << "still running:\n" << ::testing::PrintToString(left);

  // Once the newer client's window was up, the guard put it in place of
  // the older one, which waits in the working folder for the next start to
  // remove it; no failure was recorded.
  const fs::path work_root = home / "state" / "Velmarix" / "state-local" / "updates";
  ASSERT_TRUE(fs::is_directory(work_root));
  EXPECT_FALSE(fs::exists(work_root / updater::kFailedUpdateFile));
  updater::remove_updater_leftovers(work_root, updater::kPackageName);
  EXPECT_TRUE(fs::is_empty(work_root));
  EXPECT_EQ(std::distance(fs::directory_iterator(client.parent_path()), fs::directory_iterator()), 1);
}

// Releases that do not start: one whose client ends at once, as one that
// the loader cannot start does (a missing library, a too new C library: exit
// code 127), one that crashes, and one that stays silent. The older client
// restarts into each and becomes the guard of its trial, which puts the
// older client back in the same process: it says in its update status that
// the update did not start, and its check does not download the release
// again. And a silent release whose guard is killed midway (the OOM killer,
// kill -9): the release goes with its guard, and the player's next start is
// the older client's.
struct BrokenRelease {
  const char* name;
  const char* program;  // the release's client
  const char* reason;   // why the guard gave it up; none when it was killed
  const char* wait_ms;  // the guard's wait for the release's word
  const char* kill_at;  // seconds into the trial that the guard is killed; "" for never
};

class BrokenReleaseWindowTest : public ::testing::TestWithParam<BrokenRelease> {};

TEST_P(BrokenReleaseWindowTest, a_release_that_does_not_start_leaves_the_older_client_in_place_and_starting) {
  const BrokenRelease& param = GetParam();
  const testing::TestNetwork network;
  if (!network.unavailable().empty()) GTEST_SKIP() << network.unavailable();
  platform::testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path out = home / "out";
  const fs::path service_data = home / "service";
  const fs::path client = dir.path() / "apps" / "velmarix";
  const fs::path next = dir.path() / "next";
  const fs::path work_root = home / "state" / "Velmarix" / "state-local" / "updates";
  for (const auto& folder : {out, home / "run", client, next}) fs::create_directories(folder);

  std::string copy =
      "objcopy --strip-debug " + quoted(VELMARIX_DESKTOP_EXE) + " " + quoted((client / "velmarix").string());
  ASSERT_EQ(exit_status(std::system(copy.c_str())), 0);
  std::ofstream(client / updater::kClientMarker) << nlohmann::json{
      {"package", std::string(updater::kPackageName)},
      {"version", VELMARIX_DESKTOP_VERSION_TEXT},
      {"entries", {"velmarix"}}}.dump();
  const std::string older = slurp(client / "velmarix");
  {
    std::ofstream broken(next / "velmarix");
    broken << param.program;
    ASSERT_TRUE(broken.flush());
  }
  fs::permissions(next / "velmarix", fs::perms(0755));

  const fs::path source = VELMARIX_SOURCE_DIR;
  std::string release = quoted((source / "scripts" / "release.sh").string()) + " --version " +
                        VELMARIX_DESKTOP_NEXT_VERSION + " --out " + quoted(service_data.string()) + " --client-dir " +
                        quoted(next.string()) + " --key " +
                        quoted((source / "testdata" / "updater" / "dev-updater.key").string()) + " > " +
                        quoted((dir.path() / "release.log").string()) + " 2>&1";
  ASSERT_EQ(exit_status(std::system(release.c_str())), 0) << slurp(dir.path() / "release.log");

  // The X server outlives the first client's run, so that a next start has
  // a display; the run ends once the older client has reported. A killed
  // guard is followed by the player's next start, which only reports. The
  // server never resets: one that resets as its last client goes can leave
  // a client that connects at that moment unanswered for good.
  const std::string script = R"SH(
    if [ -n "$PRIVATE" ]; then ip link set lo up || exit 90; fi
    $ENV "$SERVICE" --data-dir "$DATA" --no-seed > service.log 2>&1 &
    service=$!
    Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp -noreset 3> display.txt 2> xvfb.log &
    xvfb=$!
    i=0
    while { ! grep -q "web on" service.log || ! [ -s display.txt ]; } && [ $i -lt 1800 ]; do sleep 0.1; i=$((i+1)); done
    if [ -z "$KILL_AT" ]; then
      $ENV DISPLAY=:$(cat display.txt) timeout 900 "$CLIENT" --self-test out --self-test-update \
        --self-test-start-wait-ms "$WAIT" > client.log 2>&1
      echo $? > out/status
    else
      $ENV DISPLAY=:$(cat display.txt) "$CLIENT" --self-test out --self-test-update \
        --self-test-start-wait-ms "$WAIT" > client.log 2>&1 &
      guard=$!
      i=0
      while ! ls "$WORK"/*/trial > /dev/null 2>&1 && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done
      sleep "$KILL_AT"
      kill -9 $guard
      wait $guard
      $ENV DISPLAY=:$(cat display.txt) timeout 900 "$CLIENT" --self-test out > client.log 2>&1
      echo $? > out/status
    fi
    i=0
    while ! [ -s out/report.json ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done
    kill $service $xvfb
    wait $service $xvfb
  )SH";
  std::ostringstream cmd;
  cmd << "cd " << quoted(home.string()) << " && ENV=" << quoted(testing::client_env(home))
      << " SERVICE=" << quoted(VELMARIX_LOCAL_SERVICE_EXE) << " DATA=" << quoted(service_data.string())
      << " CLIENT=" << quoted((client / "velmarix").string()) << " WORK=" << quoted(work_root.string())
      << " WAIT=" << param.wait_ms << " KILL_AT=" << quoted(param.kill_at)
      << " PRIVATE=" << (network.is_private() ? "1" : "") << " " << network.prefix() << "sh -c " << quoted(script)
      << " > " << quoted((home / "run.log").string()) << " 2>&1";
  int status = exit_status(std::system(cmd.str().c_str()));
  const std::string logs = "run:\n" + slurp(home / "run.log") + "\nclient:\n" + slurp(home / "client.log") +
                           "\nservice:\n" + slurp(home / "service.log");
  ASSERT_EQ(status, 0) << logs;

  // The older client found the release and asked for the restart.
  nlohmann::json before = read_json(out / "restart.json");
  ASSERT_TRUE(before.is_object()) << "the older client never asked for the restart\n" << logs;
  EXPECT_EQ(before["checks"]["client_update_check"]["detail"]["status"], "ready");

  // The older client ran again and reported: it is in its folder and starts.
  nlohmann::json after = read_json(out / "report.json");
  ASSERT_TRUE(after.is_object()) << "the older client did not run again\n" << logs;
  EXPECT_EQ(after["checks"]["app_info"]["detail"]["version"], VELMARIX_DESKTOP_VERSION_TEXT);
  EXPECT_TRUE(slurp(client / "velmarix") == older);
  EXPECT_TRUE(fs::is_regular_file(client / updater::kClientMarker));
  if (*param.reason != '\0') {
    // It says that the update did not start, and did not download it again.
    const nlohmann::json& again = after["checks"]["client_update_check"]["detail"];
    EXPECT_EQ(again["status"], "failed") << again.dump();
    EXPECT_EQ(again.value("message", ""),
              std::string("The update to version ") + VELMARIX_DESKTOP_NEXT_VERSION + " did not start (" +
                  param.reason + "), so version " + VELMARIX_DESKTOP_VERSION_TEXT + " was put back. Version " +
                  VELMARIX_DESKTOP_NEXT_VERSION + " is not installed again for a day; a newer release is.")
        << again.dump();
    EXPECT_FALSE(after["checks"].contains("client_update_restart")) << after["checks"].dump();
  }
  // The run ends as the older client's self test: it counts its update
  // check, which says "failed", among its failed checks.
  EXPECT_EQ(slurp(out / "status"), *param.reason != '\0' ? "1\n" : "0\n") << logs;

  // Nothing of either client is left running, the silent release included.
  EXPECT_TRUE(testing::processes_left_with_home(home).empty());

  // Nothing of the release is left beside the record of its failure.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(work_root)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, *param.reason != '\0' ? std::vector<std::string>{std::string(updater::kFailedUpdateFile)}
                                         : std::vector<std::string>{});
  EXPECT_EQ(std::distance(fs::directory_iterator(client.parent_path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    SelfUpdateWindowTest, BrokenReleaseWindowTest,
    ::testing::Values(
        BrokenRelease{"ends_at_once", "#!/bin/sh\nexit 127\n", "it ended before it had started", "120000", ""},
        BrokenRelease{"crashes", "#!/bin/sh\nkill -SEGV $$\n", "it ended before it had started", "120000", ""},
        BrokenRelease{"hangs", "#!/bin/sh\nexec sleep 600\n", "it did not finish starting within 5 s and was ended",
                      "5000", ""},
        BrokenRelease{"hangs_and_its_guard_is_killed", "#!/bin/sh\nexec sleep 600\n", "", "60000", "2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmarix::desktop
