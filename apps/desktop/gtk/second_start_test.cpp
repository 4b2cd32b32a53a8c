// A later start of the real executable hands its whole command line to the
// running client and ends, whatever its arguments: the running client acts
// on a game link in it and brings its window forward in every case. Here the
// test holds the single instance itself, as the running client would, so no
// display is needed.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "app/state_dir.hpp"
#include "gtk/testing/client_env.hpp"
#include "platform/mutex.hpp"
#include "platform/single_instance.hpp"
#include "platform/testing/slurp.hpp"
#include "platform/testing/temp_dir.hpp"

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

}  // namespace
}  // namespace velmarix::desktop
