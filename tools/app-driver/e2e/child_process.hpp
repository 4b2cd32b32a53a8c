#pragma once
// ChildProcess: a program started by an end-to-end test or benchmark, with
// its standard input on a pipe the test writes lines to, its standard output
// read line by line on a thread of its own, and its standard error written
// to a file (kept for the failure message). It starts in a process group of
// its own; the destructor ends the group (SIGTERM, then SIGKILL after a grace
// time) and reaps the program.
//
// Thread-safety: write_line and close_stdin belong to one thread at a time;
// the output lines and the exit status are guarded by `mutex_` and may be
// read and waited for from any thread.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/mutex.hpp"

namespace velmarix::e2e {

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // Variables set (or replaced) in the test's own environment.
  std::vector<std::pair<std::string, std::string>> env;
  std::filesystem::path stderr_file;  // /dev/null when empty
};

class ChildProcess {
 public:
  static std::expected<std::unique_ptr<ChildProcess>, std::string> start(ChildOptions options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // False once the program no longer reads its input.
  bool write_line(std::string_view line);
  void close_stdin();

  // The first output line at or after position `from` that `match` accepts,
  // with its position; none when the time ran out or the output ended first.
  std::optional<std::pair<std::size_t, std::string>> wait_line(const std::function<bool(const std::string&)>& match,
                                                               std::chrono::milliseconds limit,
                                                               std::size_t from = 0) const;
  std::vector<std::string> lines() const;
  std::size_t line_count() const;

  // The exit status (waitpid form) once the program has ended within
  // `limit`; none while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // Ends the program's process group and reaps it.
  void terminate();
  // What the program wrote to its standard error so far.
  std::string stderr_text() const;

 private:
  ChildProcess() = default;
  void read_output();

  int pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::filesystem::path stderr_file_;
  std::thread reader_;
  mutable platform::Mutex mutex_;
  // Set once reaped; the reader thread reads it to stop.
  std::optional<int> status_ GUARDED_BY(mutex_);
  mutable platform::CondVar changed_;
  std::vector<std::string> lines_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;  // the output has ended
};

}  // namespace velmarix::e2e
