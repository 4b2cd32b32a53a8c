// A driver restarted into an update proves its start only by answering its
// first command, as the window's client does by showing its window: the
// guard keeps the update once the start mark exists, so a driver that ends
// after its set-up, before it served anything, must not have written it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/temp_dir.hpp"
#include "stack.hpp"
#include "updater/restart_guard.hpp"

namespace velmarix::e2e {
namespace {

namespace fs = std::filesystem;

struct StartCase {
  const char* name;
  std::vector<json> before_exit;  // lines sent before the window closes
  bool call_app_info;             // and a command answered before it
  bool proved;
};

class StartMarkTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartMarkTest, is_written_once_the_first_command_is_answered) {
  const StartCase& c = GetParam();
  platform::testing::TempDir dir;
  const fs::path mark = dir.path() / "started";
  // Nothing listens there: the driver's set-up and app_info ask the service nothing.
  auto driver = DriverProcess::start({.exe = VELMARIX_APP_DRIVER_EXE,
                                      .api_base = "http://127.0.0.1:9",
                                      .web_base = "http://127.0.0.1:9",
                                      .home = dir.path() / "home",
                                      .env = {{std::string(updater::kStartedVariable), mark.string()}}});
  ASSERT_TRUE(driver) << driver.error();
  for (const json& line : c.before_exit) (*driver)->send(line);
  if (c.call_app_info) ASSERT_TRUE((*driver)->call("app_info").ok) << (*driver)->diagnostics();
  const std::optional<int> status = (*driver)->exit();
  ASSERT_TRUE(status.has_value()) << (*driver)->diagnostics();
  EXPECT_EQ(fs::exists(mark), c.proved) << (*driver)->diagnostics();
}

INSTANTIATE_TEST_SUITE_P(
    DriverOnTrial, StartMarkTest,
    ::testing::Values(StartCase{"ends_after_its_set_up", {}, false, false},
                      StartCase{"ends_after_a_line_that_is_no_command", {json{{"pick", nullptr}}}, false, false},
                      StartCase{"ends_after_answering_a_command", {}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmarix::e2e
