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

}  // namespace velmarix::platform
