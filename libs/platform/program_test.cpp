#include "platform/program.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/testing/slurp.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::slurp;

// Waits up to the two minutes that tell a hang.
template <typename Done>
bool wait_for(Done done) {
  const auto end = std::chrono::steady_clock::now() + 2min;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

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

TEST(Watcher, is_nobodys_child_here_holds_the_lock_and_a_handle_on_this_process) {
  testing::TempDir dir;
  auto lock = FileLock::acquire(dir.path() / "trial", 0ms);
  ASSERT_TRUE(lock);
  // A descriptor this process opened without close-on-exec, as a library may.
  const int leaky = ::open((dir.path() / "leaky").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(leaky, 0);
  // The watcher tells what it was handed, then waits to be ended.
  const auto told = dir.path() / "told";
  std::string script = "cat /proc/$$/fdinfo/3 > '" + (dir.path() / "fd3").string() + "'; ls -l /proc/$$/fd > '" +
                       (dir.path() / "fds").string() + "'; echo $$ $PPID > '" + told.string() + ".tmp'; mv '" +
                       told.string() + ".tmp' '" + told.string() + "'; exec sleep 120";
  ASSERT_FALSE(start_watcher("/bin/sh", {"-c", script}, *lock));
  lock = std::unexpected(std::error_code());  // this process's own hold goes
  ::close(leaky);

  ASSERT_TRUE(wait_for([&] { return fs::exists(told); }));
  int pid = 0, parent = 0;
  std::istringstream(slurp(told)) >> pid >> parent;
  ASSERT_GT(pid, 0);
  EXPECT_NE(parent, ::getpid());
  // Descriptor 3 is a handle on this process, 4 holds the lock, and nothing
  // else of this process reached the watcher.
  EXPECT_EQ(field(slurp(dir.path() / "fd3"), "Pid"), std::to_string(::getpid()));
  const std::string fds = slurp(dir.path() / "fds");
  EXPECT_NE(fds.find(" 4 -> " + (dir.path() / "trial").string()), std::string::npos) << fds;
  EXPECT_EQ(fds.find("leaky"), std::string::npos) << fds;
  EXPECT_EQ(FileLock::acquire(dir.path() / "trial", 0ms).error(), std::make_error_code(std::errc::timed_out));

  // Its end lets the lock go.
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(wait_for([&] { return FileLock::acquire(dir.path() / "trial", 0ms).has_value(); }));
}

TEST(Watcher, that_cannot_start_says_why) {
  testing::TempDir dir;
  auto lock = FileLock::acquire(dir.path() / "trial", 0ms);
  ASSERT_TRUE(lock);
  EXPECT_EQ(start_watcher(dir.path() / "missing", {}, *lock), std::error_code(ENOENT, std::system_category()));
  std::ofstream(dir.path() / "text") << "not a program";
  fs::permissions(dir.path() / "text", fs::perms(0755));
  EXPECT_EQ(start_watcher(dir.path() / "text", {}, *lock), std::error_code(ENOEXEC, std::system_category()));
}

}  // namespace
}  // namespace velmarix::platform
