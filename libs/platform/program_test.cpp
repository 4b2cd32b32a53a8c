#include "platform/program.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "platform/testing/slurp.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::platform {
namespace {

using testing::slurp;

std::string field(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(name + ":")) {
      auto value = line.substr(name.size() + 1);
      return value.substr(value.find_first_not_of(" \t"));
    }
  }
  return {};
}

TEST(ReplaceProcess, the_new_program_holds_no_signal_back) {
  // A guard holds the requests to end it back while it watches; the client
  // it becomes again must still end on them.
  testing::TempDir dir;
  const auto out = dir.path() / "status";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&held, s);
    ::sigprocmask(SIG_BLOCK, &held, nullptr);
    const int fd = ::open(out.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, 1) != 1) ::_exit(126);
    (void)replace_process("/bin/grep", {"SigBlk", "/proc/self/status"});
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(field(slurp(out), "SigBlk"), "0000000000000000");
}

}  // namespace
}  // namespace velmarix::platform
