#pragma once
// What every test of renewals against a real desktop keyring starts with: a
// temporary folder, the local service on it with access tokens that last
// 30 s (so every token the page asks for is a renewal), the keyring's probe
// to lock and open it as the user would, and drivers that keep their tokens
// in that keyring, as the window does. The tests run only inside
// with_keyring.sh, which gives them a Secret Service of their own.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/keyring_probe.hpp"
#include "platform/testing/temp_dir.hpp"
#include "stack.hpp"

namespace velmarix::e2e {

class KeyringDriverTest : public ::testing::Test {
 public:
  // Variables a driver is started with, beside the test's own.
  using Env = std::vector<std::pair<std::string, std::string>>;

 protected:
  void SetUp() override {
    if (!std::getenv("VELMARIX_KEYRING_TEST")) GTEST_SKIP() << "runs only inside with_keyring.sh";
    probe = platform::testing::KeyringProbe::start();
    ASSERT_TRUE(probe);
    auto started =
        ServiceProcess::start({VELMARIX_LOCAL_SERVICE_EXE, dir.path() / "service-data", {"--token-ttl", "30"}});
    ASSERT_TRUE(started) << started.error();
    service = std::move(*started);
  }
  void TearDown() override {
    if (probe) EXPECT_TRUE(probe->unlock());
  }

  // A driver with its home in `home` (the test's own when empty).
  std::unique_ptr<DriverProcess> driver(Env env = {}, const std::filesystem::path& home = {}) {
    DriverProcess::Options o;
    o.exe = VELMARIX_APP_DRIVER_EXE;
    o.api_base = service->api_base();
    o.web_base = service->web_base();
    o.home = home.empty() ? this->home() : home;
    o.env = std::move(env);
    o.vault_tokens = true;
    auto started = DriverProcess::start(std::move(o));
    if (!started) {
      ADD_FAILURE() << started.error();
      return nullptr;
    }
    return std::move(*started);
  }
  std::filesystem::path home() const { return dir.path() / "home"; }

  // The runtime folder after a restart of the computer: empty. Every process
  // of the drivers has ended by then.
  Env restart() {
    const std::filesystem::path run = dir.path() / ("run-after-restart-" + std::to_string(++restarts));
    std::filesystem::create_directories(run);
    ::chmod(run.c_str(), 0700);
    return {{"XDG_RUNTIME_DIR", run.string()}};
  }

  platform::testing::TempDir dir;
  std::unique_ptr<platform::testing::KeyringProbe> probe;
  std::unique_ptr<ServiceProcess> service;
  int restarts = 0;
};

}  // namespace velmarix::e2e
