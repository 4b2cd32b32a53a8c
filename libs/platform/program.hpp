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
