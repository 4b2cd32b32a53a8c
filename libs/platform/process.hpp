#pragma once
// Process: a started program and the "job" that holds it and every process it
// starts, so that a watcher can tell when all of them have ended. Linux
// implementation in linux/process.cpp.
//
// The program starts in a session of its own (so it is also the leader of its
// own process group) and keeps the client's environment and standard input,
// output and error; no other descriptor of the client reaches it. Its job is
// a cgroup v2 of its own, made under the client's cgroup when the client may
// make one there, otherwise its session's process group together with every
// process that carries the job's marker: one variable added to the program's
// environment (kJobMarker), which the processes it starts inherit, also those
// that leave its session (setsid, a daemon's double fork). The job has no
// limits and nothing ends it: ending the client never ends the program.
//
// Thread-safety: a Process belongs to one thread at a time (the launch, then
// its monitor); it may be moved between threads. Functions of this header
// keep no shared state.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmarix::platform {

// How a process ended: its exit code, or the signal that ended it.
struct ExitStatus {
  int code = 0;    // 0 to 255 when it exited
  int signal = 0;  // the signal's number when a signal ended it, else 0

  bool operator==(const ExitStatus&) const = default;
};

struct SpawnError {
  enum class Kind {
    // The executable would run with other rights than the client's (a
    // set-user-id or set-group-id file): never started.
    ElevationRequired,
    // The system refused to start it; `error` says why.
    System,
  };
  Kind kind = Kind::System;
  std::error_code error;
};

enum class JobKind {
  Cgroup,  // a cgroup v2 of its own: follows every descendant
  // The session's process group and the processes carrying the job's marker:
  // a descendant that leaves the session is followed while it keeps the
  // environment it inherited.
  ProcessGroup,
};

// The environment variable that names a game's job in every process of it.
inline constexpr std::string_view kJobMarker = "VELMARIX_GAME_JOB";

struct SpawnOptions {
  // Tests turn this off to exercise the process-group job.
  bool allow_cgroup = true;
};

class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  JobKind job_kind() const { return cgroup_.empty() ? JobKind::ProcessGroup : JobKind::Cgroup; }

  // Whether the program itself has ended, without waiting: none while it
  // runs. The first time it is seen ended it is reaped, and the status is
  // kept: later calls give the same status.
  std::expected<std::optional<ExitStatus>, std::error_code> try_wait();

  // Whether any process of the job still runs. One that has ended counts no
  // longer, also while nobody has reaped it yet (the program itself included,
  // which try_wait reaps).
  std::expected<bool, std::error_code> job_active() const;

  // "VELMARIX_GAME_JOB=<this job's id>", as the program's environment holds it.
  const std::string& marker() const { return marker_; }

 private:
  friend std::expected<Process, SpawnError> spawn_process(const std::filesystem::path&, const std::vector<std::string>&,
                                                          const std::filesystem::path&, SpawnOptions);
  void release();

  // A process of the job outside the session's group, found by its marker.
  bool marked_process_alive() const;
  // A process of the session's group that has not ended.
  bool group_running() const;

  int pid_ = -1;
  std::optional<ExitStatus> exit_;
  std::filesystem::path cgroup_;  // the job's cgroup folder; empty for a process-group job
  std::string marker_;
  // The processes last found carrying the marker, looked at first next time
  // so that a whole scan of the system's processes is rarely needed.
  mutable std::vector<int> marked_;
  // The member of the session's group last found running, looked at first
  // next time; 0 when none.
  mutable int group_runner_ = 0;
};

// Starts `exe` with `args` (argv[1...]; argv[0] is the executable's path) in
// the working folder `cwd`. Succeeds only once the program has been
// executed: a file that cannot be run (missing, not executable, a bad
// format) or a working folder that cannot be entered is an error, and leaves
// no process behind.
std::expected<Process, SpawnError> spawn_process(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                                 const std::filesystem::path& cwd, SpawnOptions options = {});

// The folder under which spawn_process makes its games' cgroups (the
// client's own cgroup), or empty when there is none to be found.
std::filesystem::path game_jobs_folder();

// Removes the empty game cgroups ("velmarix-game-<pid>-<n>") that runs of
// the client which have ended left behind, in the client's cgroup and in the
// cgroups beside it: a client that ends while its game runs never sees the
// game end, so it cannot remove the cgroup then. A cgroup still holding a
// process stays, as do those of a client that still runs. Errors are ignored.
void remove_abandoned_game_jobs();

}  // namespace velmarix::platform
