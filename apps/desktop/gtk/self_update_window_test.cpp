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

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "gtk/testing/client_env.hpp"
#include "gtk/testing/test_network.hpp"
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

// The processes whose environment carries `home` as HOME: the client, the
// web views it started, anything they left behind.
std::vector<int> processes_with_home(const fs::path& home) {
  const std::string needle = "HOME=" + home.string();
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string environ = slurp(entry.path() / "environ");
    std::istringstream vars(environ);
    for (std::string var; std::getline(vars, var, '\0');) {
      if (var == needle) {
        found.push_back(std::stoi(name));
        break;
      }
    }
  }
  return found;
}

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
    $ENV timeout 900 xvfb-run -a -s "-screen 0 1400x900x24" "$CLIENT" --self-test out --self-test-update > client.log 2>&1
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
  std::vector<int> left = processes_with_home(home);
  for (int i = 0; i < 1200 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = processes_with_home(home);
  }
  std::string names;
  for (int pid : left)
    names += std::to_string(pid) + " " + slurp(fs::path("/proc") / std::to_string(pid) / "cmdline") + "\n";
  EXPECT_TRUE(left.empty()) << "still running:\n" << names;
  for (int pid : left) ::kill(pid, SIGKILL);

  // Once the newer client's window was up, the guard of its start removed
  // the working folder that held the older one, and recorded no failure.
  const fs::path work_root = home / "state" / "Velmarix" / "state-local" / "updates";
  ASSERT_TRUE(fs::is_directory(work_root));
  EXPECT_TRUE(fs::is_empty(work_root));
  EXPECT_EQ(std::distance(fs::directory_iterator(client.parent_path()), fs::directory_iterator()), 1);
}

// A release whose client ends at once, as one that the loader cannot start
// does (a missing library, a too new C library: exit code 127): the older
// client restarts into it, the guard of the new client's start puts the
// older one back and starts it again, and that client says in its update
// status that the update did not start, and its check does not download the
// release again.
TEST(SelfUpdateWindowTest, a_release_whose_client_ends_at_once_is_put_back_and_the_older_client_says_so) {
  platform::testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path out = home / "out";
  const fs::path service_data = home / "service";
  const fs::path client = dir.path() / "apps" / "velmarix";
  const fs::path next = dir.path() / "next";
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
    broken << "#!/bin/sh\nexit 127\n";
  }
  fs::permissions(next / "velmarix", fs::perms(0755));

  const fs::path source = VELMARIX_SOURCE_DIR;
  std::string release = quoted((source / "scripts" / "release.sh").string()) + " --version " +
                        VELMARIX_DESKTOP_NEXT_VERSION + " --out " + quoted(service_data.string()) + " --client-dir " +
                        quoted(next.string()) + " --key " +
                        quoted((source / "testdata" / "updater" / "dev-updater.key").string()) + " > " +
                        quoted((dir.path() / "release.log").string()) + " 2>&1";
  ASSERT_EQ(exit_status(std::system(release.c_str())), 0) << slurp(dir.path() / "release.log");

  // The X server outlives the first client's process (which ends as the
  // release's client), so that the older client the guard starts again has
  // a display; the run ends once that client has reported.
  const std::string script = R"SH(
    ip link set lo up || exit 90
    $ENV "$SERVICE" --data-dir "$DATA" --no-seed > service.log 2>&1 &
    service=$!
    Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3> display.txt 2> xvfb.log &
    xvfb=$!
    i=0
    while { ! grep -q "web on" service.log || ! [ -s display.txt ]; } && [ $i -lt 1800 ]; do sleep 0.1; i=$((i+1)); done
    $ENV DISPLAY=:$(cat display.txt) timeout 900 "$CLIENT" --self-test out --self-test-update > client.log 2>&1
    echo $? > out/status
    i=0
    while ! [ -s out/report.json ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done
    kill $service $xvfb
    wait $service $xvfb
  )SH";
  std::string unshare = ::geteuid() == 0 ? "unshare --net" : "unshare --map-root-user --net";
  std::ostringstream cmd;
  cmd << "cd " << quoted(home.string()) << " && ENV=" << quoted(testing::client_env(home))
      << " SERVICE=" << quoted(VELMARIX_LOCAL_SERVICE_EXE) << " DATA=" << quoted(service_data.string())
      << " CLIENT=" << quoted((client / "velmarix").string()) << " " << unshare << " sh -c " << quoted(script) << " > "
      << quoted((home / "run.log").string()) << " 2>&1";
  int status = exit_status(std::system(cmd.str().c_str()));
  const std::string logs = "run:\n" + slurp(home / "run.log") + "\nclient:\n" + slurp(home / "client.log") +
                           "\nservice:\n" + slurp(home / "service.log");
  ASSERT_EQ(status, 0) << logs;

  // The older client found the release and asked for the restart; the
  // process then ended as the release's client.
  nlohmann::json before = read_json(out / "restart.json");
  ASSERT_TRUE(before.is_object()) << "the older client never asked for the restart\n" << logs;
  EXPECT_EQ(before["checks"]["client_update_check"]["detail"]["status"], "ready");
  EXPECT_EQ(slurp(out / "status"), "127\n") << logs;

  // The older client ran again: it is the one that reported, it says that
  // the update did not start, and its check found the release but did not
  // download it again.
  nlohmann::json after = read_json(out / "report.json");
  ASSERT_TRUE(after.is_object()) << "the older client did not run again\n" << logs;
  EXPECT_EQ(after["checks"]["app_info"]["detail"]["version"], VELMARIX_DESKTOP_VERSION_TEXT);
  const nlohmann::json& again = after["checks"]["client_update_check"]["detail"];
  EXPECT_EQ(again["status"], "failed") << again.dump();
  EXPECT_EQ(again.value("message", ""), std::string("The update to version ") + VELMARIX_DESKTOP_NEXT_VERSION +
                                            " did not start (it ended before it had started), so version " +
                                            VELMARIX_DESKTOP_VERSION_TEXT + " was put back. Version " +
                                            VELMARIX_DESKTOP_NEXT_VERSION +
                                            " is not installed again for a day; a newer release is.")
      << again.dump();
  EXPECT_FALSE(after["checks"].contains("client_update_restart")) << after["checks"].dump();
  EXPECT_TRUE(slurp(client / "velmarix") == older);
  EXPECT_TRUE(fs::is_regular_file(client / updater::kClientMarker));

  std::vector<int> left = processes_with_home(home);
  for (int i = 0; i < 1200 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = processes_with_home(home);
  }
  EXPECT_TRUE(left.empty());
  for (int pid : left) ::kill(pid, SIGKILL);

  // Nothing of the release is left beside the record of its failure.
  const fs::path work_root = home / "state" / "Velmarix" / "state-local" / "updates";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(work_root)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{std::string(updater::kFailedUpdateFile)});
  EXPECT_EQ(std::distance(fs::directory_iterator(client.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace velmarix::desktop
