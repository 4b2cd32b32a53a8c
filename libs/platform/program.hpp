#pragma once
// The running program itself. Linux implementation in linux/program.cpp.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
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

// replace_process with the environment changed as `changes` say; the
// descriptors in `kept` reach the program as well, under their numbers.
std::error_code replace_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                const EnvironmentChanges& changes, const std::vector<int>& kept = {});

// replace_process as above, for a program that watches the requests to end
// it (SIGTERM, SIGHUP, SIGINT) through a BoundChild: it starts with them held
// back, as does every thread it starts before it lets them go (a library's,
// before main), so that one that arrives before its handlers are in place
// waits for them (BoundChild::start lets them go) instead of ending it
// unwatched. A program that lets them go some other way (exec'ing one that
// does not watch them) meets a request that waits at once.
std::error_code replace_process_holding_requests(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args,
                                                 const EnvironmentChanges& changes, const std::vector<int>& kept = {});

// A child process bound to this one: the system ends it (SIGKILL) when this
// process ends, however this process ends, until the child calls
// outlive_parent(). While the object lives, the requests to end this process
// (SIGTERM, SIGHUP, SIGINT) do not end it, on whichever of its threads they
// arrive (threads a library started before main included): wait() reports
// them, so that the parent acts on them before it ends. Their handling is
// put back as it was when the object goes, and on every failure to start.
// Once started, the requests are not held back on the thread that started
// it (one held back since the process began, see
// replace_process_holding_requests, now reaches the handler). Meant for a
// process that starts one such child at a time and watches it; the child
// starts with the default actions and the signal mask of the thread that
// started it, the requests not held back.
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
  // A request to end this process that arrived and was not yet reported:
  // its signal, 0 for none. Does not wait.
  int take_request();
  // Sends `signal` to the child (nothing once it has ended and was reaped).
  std::error_code signal(int signal);
  // Once it has ended: its exit code, or 128 and the signal that ended it.
  int exit_code();

 private:
  struct Handlers;
  BoundChild(int pid, int pidfd, int requests, int requests_writer, std::unique_ptr<Handlers> handlers);
  void release();
  int pid_ = -1;
  int pidfd_ = -1;
  int requests_ = -1;         // the read end of the pipe the handlers write to
  int requests_writer_ = -1;  // its write end
  std::unique_ptr<Handlers> handlers_;
  std::optional<int> exit_code_;
};

// In a child of BoundChild, on its main thread: from now on it outlives its
// parent. The system keeps the binding per thread and set it on the main
// one, so on any other thread this changes nothing and fails
// (operation_not_permitted).
std::error_code outlive_parent();

}  // namespace velmarix::platform
