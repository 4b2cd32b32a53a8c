// A later start of the real executable hands its whole command line to the
// running client and ends, whatever its arguments: the running client acts
// on a game link in it and brings its window forward in every case. Here the
// test holds the single instance itself, as the running client would, so no
// display is needed.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/state_dir.hpp"
#include "gtk/testing/client_env.hpp"
#include "platform/mutex.hpp"
#include "platform/single_instance.hpp"
#include "platform/testing/slurp.hpp"
#include "platform/testing/temp_dir.hpp"
#include "updater/client_folder.hpp"
#include "updater/failed_update.hpp"
#include "updater/leftovers.hpp"
#include "updater/restart_guard.hpp"

namespace velmarix::desktop {
namespace {

using testing::quoted;

TEST(SecondStartTest, hands_any_command_line_to_the_running_client) {
  platform::testing::TempDir home;
  std::filesystem::create_directories(home.path() / "run");
  platform::Mutex mutex;
  platform::CondVar arrived;
  std::vector<platform::InstanceRequest> requests;  // guarded by mutex
  std::string name = app::client_environment() == "production" ? "velmarix" : "velmarix-local";
  auto claim = platform::claim_single_instance(home.path() / "run" / "velmarix", name,
                                               platform::InstanceRequest{{"running"}, "/"},
                                               [&](platform::InstanceRequest request) {
    platform::MutexLock lock(mutex);
    requests.push_back(std::move(request));
    arrived.notify_all();
  });
  ASSERT_TRUE(claim.has_value()) << claim.error().message();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::InstanceLock>>(*claim));

  const std::vector<std::vector<std::string>> cases = {
      {"https://example.com"},
      {"velmarix://game/lantern-drift"},
      {},
      {"--no-such-option", "two"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
    std::ostringstream cmd;
    cmd << "cd " << quoted(home.path().string()) << " && " << testing::client_env(home.path()) << " timeout 300 "
        << quoted(VELMARIX_DESKTOP_EXE);
    for (const auto& a : args) cmd << " " << quoted(a);
    cmd << " > " << quoted((home.path() / "second.log").string()) << " 2>&1";
    std::size_t before = 0;
    {
      platform::MutexLock lock(mutex);
      before = requests.size();
    }
    int status = std::system(cmd.str().c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << status << ": " << platform::testing::slurp(home.path() / "second.log");
    platform::MutexLock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(mutex, std::chrono::seconds(120), [&] { return requests.size() > before; }));
    std::vector<std::string> expected{VELMARIX_DESKTOP_EXE};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(requests.back().args, expected);
  }
}

// A client restarted into an update that finds another start holding the
// single instance (here the test) hands its command line over and ends. That
// proves nothing of its own start (its window never showed), so the guard of
// its trial gives it up and the older client stays, rather than keeping a
// release that may never show a window.
TEST(SecondStartTest, a_client_on_trial_that_hands_its_start_over_is_not_kept) {
  platform::testing::TempDir home;
  namespace fs = std::filesystem;
  fs::create_directories(home.path() / "run");
  platform::Mutex mutex;
  platform::CondVar arrived;
  std::size_t requests = 0;  // guarded by mutex
  std::string name = app::client_environment() == "production" ? "velmarix" : "velmarix-local";
  auto claim = platform::claim_single_instance(home.path() / "run" / "velmarix", name,
                                               platform::InstanceRequest{{"running"}, "/"},
                                               [&](platform::InstanceRequest) {
    platform::MutexLock lock(mutex);
    ++requests;
    arrived.notify_all();
  });
  ASSERT_TRUE(claim.has_value()) << claim.error().message();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::InstanceLock>>(*claim));

  // The older client in its folder, the newer one unpacked in a working
  // folder, each marked as its release marks it.
  const fs::path client = home.path() / "apps" / "velmarix";
  const fs::path work = home.path() / "updates" / "Velmarix-9.9.9-updater-test";
  auto place = [](const char* exe, const fs::path& folder, const char* version) {
    fs::create_directories(folder);
    std::string copy = "objcopy --strip-debug " + quoted(exe) + " " + quoted((folder / "velmarix").string());
    ASSERT_EQ(std::system(copy.c_str()), 0);
    std::ofstream(folder / updater::kClientMarker) << nlohmann::json{
        {"package", std::string(updater::kPackageName)},
        {"version", version},
        {"entries", {"velmarix"}}}.dump();
  };
  place(VELMARIX_DESKTOP_EXE, client, "older");
  place(VELMARIX_DESKTOP_NEXT_EXE, work / updater::kWorkClient, "newer");
  std::ofstream(work / updater::kWorkMarker) << updater::kPackageName;
  const std::string newer = platform::testing::slurp(work / updater::kWorkClient / "velmarix");

  updater::GuardPlan plan;
  plan.work = work;
  plan.client_dir = client;
  plan.executable = "velmarix";
  plan.record = home.path() / "updates" / updater::kFailedUpdateFile;
  plan.version = "9.9.9";
  plan.previous_version = "older";
  std::ostringstream cmd;
  cmd << "cd " << quoted(home.path().string()) << " && " << testing::client_env(home.path()) << " timeout 300 "
      << quoted((client / "velmarix").string()) << " " << updater::kGuardArgument << " "
      << quoted(updater::guard_plan_to_json(plan)) << " > " << quoted((home.path() / "guard.log").string()) << " 2>&1";
  int status = std::system(cmd.str().c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << ": " << platform::testing::slurp(home.path() / "guard.log");
  {
    platform::MutexLock lock(mutex);
    EXPECT_TRUE(arrived.wait_for(mutex, std::chrono::seconds(120), [&] { return requests > 0; }));
  }
  // The newer client handed over, and so did the older one the guard became
  // again.
  {
    platform::MutexLock lock(mutex);
    EXPECT_TRUE(arrived.wait_for(mutex, std::chrono::seconds(120), [&] { return requests > 1; }));
  }
  EXPECT_FALSE(platform::testing::slurp(client / "velmarix") == newer)
      << platform::testing::slurp(home.path() / "guard.log");
  auto failed = updater::read_failed_update(plan.record);
  ASSERT_TRUE(failed.has_value()) << platform::testing::slurp(home.path() / "guard.log");
  EXPECT_EQ(failed->reason, "it ended before it had started");
}

}  // namespace
}  // namespace velmarix::desktop
