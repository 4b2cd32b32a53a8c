#include "platform/program.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "platform/file_lock.hpp"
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

TEST(ReplaceProcess, a_program_that_watches_the_requests_starts_holding_them_back) {
  // A guard's handlers are not in place as it starts: a request must wait
  // for them, not take its default action.
  testing::TempDir dir;
  const auto out = dir.path() / "status";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(out.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, 1) != 1) ::_exit(126);
    (void)replace_process_holding_requests("/bin/grep", {"SigBlk", "/proc/self/status"}, {});
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // SIGHUP, SIGINT and SIGTERM: bits 0, 1 and 14.
  EXPECT_EQ(field(slurp(out), "SigBlk"), "0000000000004003");
}

// Runs `body` in a child process of its own (it changes the process's
// signal handling) and answers its exit code, or -1 when a signal ended it.
template <typename Body>
int in_child(Body body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BoundChild, a_request_to_end_is_reported_whichever_thread_it_reaches) {
  // As in the client, a thread exists that holds nothing back, and the one
  // that watches holds the requests back: each request lands on the other
  // thread, where only a handler keeps it from ending the process.
  for (int request : {SIGTERM, SIGHUP, SIGINT}) {
    int got = in_child([request] {
      std::thread([] { std::this_thread::sleep_for(std::chrono::seconds(60)); }).detach();
      auto child = BoundChild::start("/bin/sleep", {"60"}, {});
      if (!child) return 100;
      sigset_t held;
      sigemptyset(&held);
      sigaddset(&held, request);
      ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
      ::kill(::getpid(), request);
      for (int i = 0; i < 600; ++i) {
        if (auto event = child->wait(std::chrono::milliseconds(100)); event.request != 0) {
          (void)child->signal(SIGKILL);
          return event.request;
        }
      }
      return 101;
    });
    EXPECT_EQ(got, request);
  }
}

TEST(BoundChild, a_request_held_back_since_the_process_began_is_reported_once_it_watches) {
  // As in a guard: the requests held back from its exec on, one arrives
  // before its handlers are in place. It must be reported, and the child
  // must start holding nothing back.
  testing::TempDir dir;
  for (int request : {SIGTERM, SIGHUP, SIGINT}) {
    const auto out = dir.path() / ("child-" + std::to_string(request));
    int got = in_child([&] {
      sigset_t held;
      sigemptyset(&held);
      for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&held, s);
      ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
      ::kill(::getpid(), request);
      auto child =
          BoundChild::start("/bin/sh",
                            {"-c", "grep SigBlk /proc/self/status > \"$0.new\" && mv \"$0.new\" \"$0\"; exec sleep 60",
                             out.string()},
                            {});
      if (!child) return 100;
      for (int i = 0; i < 600; ++i) {
        if (auto event = child->wait(std::chrono::milliseconds(100)); event.request != 0) {
          // The child's word first: it is killed once it gave it.
          for (int j = 0; j < 1200 && !std::filesystem::exists(out); ++j)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          (void)child->signal(SIGKILL);
          return event.request;
        }
      }
      (void)child->signal(SIGKILL);
      return 101;
    });
    EXPECT_EQ(got, request);
    EXPECT_EQ(field(slurp(out), "SigBlk"), "0000000000000000") << request;
  }
}

TEST(BoundChild, a_failed_start_leaves_the_requests_as_they_were) {
  int got = in_child([] {
    auto child = BoundChild::start("/nonexistent/program", {}, {});
    if (child) return 100;
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (int s : {SIGTERM, SIGHUP, SIGINT}) {
      struct sigaction action {};
      ::sigaction(s, nullptr, &action);
      if (action.sa_handler != SIG_DFL || sigismember(&mask, s)) return s;
    }
    return 0;
  });
  EXPECT_EQ(got, 0);
}

TEST(BoundChild, outlive_parent_refuses_another_thread_than_the_main_one) {
  // The binding is the main thread's: cleared elsewhere it would hold on.
  std::error_code elsewhere;
  std::thread([&] { elsewhere = outlive_parent(); }).join();
  EXPECT_EQ(elsewhere, std::errc::operation_not_permitted);
}

TEST(ReplaceProcess, a_kept_lock_stays_held_across_the_exec) {
  // The trial of an update is locked from before its guard's exec: a start
  // that meets the lock in between must find it held.
  testing::TempDir dir;
  const auto lock_file = dir.path() / "trial";
  const auto out = dir.path() / "status";
  for (bool kept : {true, false}) {
    int got = in_child([&] {
      auto lock = FileLock::acquire(lock_file, std::chrono::milliseconds(0));
      if (!lock) return 100;
      std::vector<int> keep;
      if (kept) keep.push_back(lock->descriptor());
      (void)replace_process("/bin/sh",
                            {"-c", "flock -n -E 7 \"$0\" true; echo $? > \"$1\"", lock_file.string(), out.string()}, {},
                            keep);
      return 101;
    });
    EXPECT_EQ(got, 0);
    EXPECT_EQ(slurp(out), kept ? "7\n" : "0\n") << (kept ? "kept" : "not kept");
  }
}

}  // namespace
}  // namespace velmarix::platform
