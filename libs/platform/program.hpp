#pragma once
// The running program itself. Linux implementation in linux/program.cpp.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_lock.hpp"

namespace velmarix::platform {

// The full path of the running executable.
std::expected<std::filesystem::path, std::error_code> current_executable();

// Replaces the running process with `program` started with `args` (the
// program's own path is passed first). No descriptor besides standard input,
// output and error reaches it. Returns only on failure.
std::error_code replace_process(const std::filesystem::path& program, const std::vector<std::string>& args);

// Environment changes for a replacement: each name set to its value, or
// removed from the environment when the value is none. The running process's
// own environment is not touched.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// replace_process with the environment changed as `changes` say.
std::error_code replace_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                const EnvironmentChanges& changes);

// Starts `program` with `args` as a watcher of this process: a process in a
// session of its own that is not this process's child (it outlives this
// process and whatever replaces it) and that holds, besides standard input,
// output and error, a handle on this process (see WatchedProcess) and the
// lock `held`, which stays taken while the watcher runs, whatever this
// process does. Answers once the watcher's program has started, or why it
// could not start.
std::error_code start_watcher(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const FileLock& held);

// In a watcher that start_watcher started: the process that started it (and
// whatever program has since replaced that process). Its handle cannot be
// taken by another process that reuses the number.
class WatchedProcess {
 public:
  // The handle start_watcher passed on; fails outside a watcher.
  static std::expected<WatchedProcess, std::error_code> inherited();

  WatchedProcess(WatchedProcess&& other) noexcept;
  WatchedProcess& operator=(WatchedProcess&& other) noexcept;
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;
  ~WatchedProcess();

  // Waits at most `wait` for the process to end; true once it has ended.
  bool wait_end(std::chrono::milliseconds wait);
  // Ends the process at once (it cannot catch this).
  std::error_code kill();

 private:
  explicit WatchedProcess(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A child process bound to this one: the system ends it (SIGKILL) when this
// process ends, however this process ends, until the child calls
// outlive_parent(). Starting one also holds back the requests to end this
// process (SIGTERM, SIGHUP, SIGINT) for as long as this process runs: wait()
// reports them, so that the parent acts on them before it ends. Meant for a
// process that starts one such child and watches it; the child keeps the
// parent's signal mask as it was before.
class BoundChild {
 public:
  // Starts `program` with `args` and the environment changed as `changes`
  // say; no descriptor besides standard input, output and error reaches it.
  // Answers once the program has started, or why it could not.
  static std::expected<BoundChild, std::error_code> start(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args,
                                                          const EnvironmentChanges& changes);

  BoundChild(BoundChild&& other) noexcept;
  BoundChild& operator=(BoundChild&& other) noexcept;
  BoundChild(const BoundChild&) = delete;
  BoundChild& operator=(const BoundChild&) = delete;
  ~BoundChild();

  struct Event {
    bool ended = false;  // the child has ended
    int request = 0;     // else a request to end this process arrived: its signal; 0 for none
  };
  // Waits at most `wait` for the child to end or for a request to end this
  // process, whichever comes first.
  Event wait(std::chrono::milliseconds wait);
  // Sends `signal` to the child (nothing once it has ended and was reaped).
  std::error_code signal(int signal);
  // Once it has ended: its exit code, or 128 and the signal that ended it.
  int exit_code();

 private:
  BoundChild(int pid, int pidfd, int signals) : pid_(pid), pidfd_(pidfd), signals_(signals) {}
  void release();
  int pid_ = -1;
  int pidfd_ = -1;
  int signals_ = -1;
  std::optional<int> exit_code_;
};

// In a child of BoundChild: from now on it outlives its parent.
void outlive_parent();

}  // namespace velmarix::platform
