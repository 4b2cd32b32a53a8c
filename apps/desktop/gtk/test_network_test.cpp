// Where the kernel refuses network namespaces (a chroot entered by a user, a
// stock container), the in-window tests run on the machine's own loopback
// instead of failing on unshare. Here one of them runs again in this program
// beside an unshare that is refused as it is there.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gtk/testing/client_env.hpp"
#include "platform/testing/program_file.hpp"
#include "platform/testing/slurp.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::desktop {
namespace {

namespace fs = std::filesystem;

TEST(TestNetworkTest, a_window_test_runs_on_the_machines_own_loopback_where_namespaces_are_refused) {
  platform::testing::TempDir dir;
  platform::testing::write_program(dir.path() / "unshare",
                                   "#!/bin/sh\necho 'unshare: unshare failed: Operation not permitted' >&2\nexit 1\n");
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path out = dir.path() / "out.log";
  const std::string command = "PATH=" + testing::quoted(dir.path().string()) + ":\"$PATH\" " +
                              testing::quoted(self.string()) + " --gtest_filter=NoKeyringWindowTest.* > " +
                              testing::quoted(out.string()) + " 2>&1";
  const int status = std::system(command.c_str());
  const std::string said = platform::testing::slurp(out);
  ASSERT_NE(said.find("`unshare"), std::string::npos) << said;
  ASSERT_NE(said.find("is refused here (unshare: unshare failed: Operation not permitted)"), std::string::npos) << said;
  // A local service of the machine's own on those ports: the run says so and skips.
  if (said.find("is in use") != std::string::npos) GTEST_SKIP() << said;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  EXPECT_NE(said.find("[  PASSED  ] 1 test."), std::string::npos) << said;
}

}  // namespace
}  // namespace velmarix::desktop
