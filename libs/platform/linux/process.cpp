#include "platform/process.hpp"

#include "platform/file.hpp"
#include "platform/linux/last_error.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string_view>
#include <utility>

namespace velmarix::platform {
namespace {

namespace fs = std::filesystem;

enum Stage : std::int32_t { kEnterFolder = 1, kExecute = 2 };

// The text of a small system file, empty when it cannot be read.
std::string read_text(const fs::path& path) {
  auto text = read_small_file(path);
  return text && *text ? std::move(**text) : std::string();
}

// The folder of the client's own cgroup in the cgroup v2 hierarchy and the
// folder the hierarchy is mounted on, or empty when there is none to be found.
struct CgroupPlace {
  fs::path own;
  fs::path mount;
};

CgroupPlace own_cgroup_place() {
  std::string relative;
  {
    std::istringstream lines(read_text("/proc/self/cgroup"));
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("0::")) relative = line.substr(3);
    }
  }
  if (relative.empty() || relative.front() != '/') return {};
  std::istringstream mounts(read_text("/proc/self/mountinfo"));
  for (std::string line; std::getline(mounts, line);) {
    // "id parent major:minor root mount-point options ... - type source ..."
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type;
    tail >> type;
    if (type != "cgroup2") continue;
    std::istringstream head(line.substr(0, dash));
    std::string id, parent, dev, root, point;
    head >> id >> parent >> dev >> root >> point;
    // A mount that shows only part of the hierarchy shows our cgroup only
    // when it lies below that part.
    std::string inside = relative;
    if (root != "/") {
      if (!relative.starts_with(root)) continue;
      inside = relative.substr(root.size());
    }
    return {fs::path(point) / fs::path(inside).relative_path(), fs::path(point)};
  }
  return {};
}

fs::path own_cgroup_folder() { return own_cgroup_place().own; }

constexpr std::string_view kJobCgroupPrefix = "velmarix-game-";

// A new job id, unique on this system: this process, a count and the time.
std::string new_marker() {
  static std::atomic<std::uint64_t> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::string(kJobMarker) + "=" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
         std::to_string(now);
}

// Whether the process's environment holds `marker` as one of its entries. A
// process that has ended (a zombie among them) shows an empty environment;
// one of another user cannot be read and does not count.
bool carries_marker(int pid, const std::string& marker) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text(1, '\0');
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // An environment past this size is not one the client gave.
    if (text.size() > (8u << 20)) break;
  }
  ::close(fd);
  text.push_back('\0');
  std::string entry(1, '\0');
  entry += marker;
  entry.push_back('\0');
  return text.find(entry) != std::string::npos;
}

// The pid a game cgroup's name holds ("velmarix-game-<pid>-<n>"), or 0.
int pid_in_job_name(std::string_view name) {
  if (!name.starts_with(kJobCgroupPrefix)) return 0;
  name.remove_prefix(kJobCgroupPrefix.size());
  int pid = 0;
  std::size_t i = 0;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < 100'000'000; ++i)
    pid = pid * 10 + (name[i] - '0');
  if (i == 0 || i >= name.size() || name[i] != '-') return 0;
  return pid;
}

bool process_exists(int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// What /proc/<pid>/stat says of a process: its process group and whether it
// still runs. One that has ended but is not yet reaped (a zombie, "Z", or
// "X" while it goes) has let go of everything it held: it is no process of a
// running game. Nothing when the process is gone or its stat does not read.
struct GroupMember {
  int group = 0;
  bool running = false;
};

std::optional<GroupMember> group_member(int pid) {
  // "pid (comm) state ppid pgrp ...": the name may hold spaces and
  // parentheses, so the fields are counted from the last ")".
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  char state = 0;
  int parent = 0;
  int group = 0;
  if (!(fields >> state >> parent >> group)) return std::nullopt;
  return GroupMember{group, state != 'Z' && state != 'X' && state != 'x'};
}

// The numeric entries of /proc, one call of `each` per process.
template <typename Each>
void each_process(Each&& each) {
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::atoi(name.c_str());
    if (pid > 0) each(pid);
  }
}

void remove_abandoned_in(const fs::path& folder) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const int pid = pid_in_job_name(it->path().filename().native());
    if (pid <= 0 || pid == ::getpid() || process_exists(pid)) continue;
    // The kernel refuses to remove a cgroup that still holds a process.
    ::rmdir(it->path().c_str());
  }
}

// A new cgroup under the client's own, with its cgroup.procs open for the
// child to move itself in; nothing when the client may not make one.
struct NewCgroup {
  fs::path folder;
  int procs = -1;
};

NewCgroup make_cgroup() {
  static std::atomic<std::uint64_t> counter{0};
  const fs::path own = own_cgroup_folder();
  if (own.empty()) return {};
  fs::path folder =
      own / (std::string(kJobCgroupPrefix) + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  if (::mkdir(folder.c_str(), 0755) != 0) return {};
  const int procs = ::open((folder / "cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
  if (procs < 0) {
    ::rmdir(folder.c_str());
    return {};
  }
  return {std::move(folder), procs};
}

// What the child reports to the client before it executes the program. The
// child shares the client's memory until exec (a vfork-style start, which
// copies no page tables however large the client is), so it writes here and
// the client reads once the child has executed the program or ended.
struct Child {
  const char* exe;
  char* const* argv;
  char* const* envp;
  const char* cwd;
  int procs_fd;
  volatile std::int32_t joined_failed;
  volatile std::int32_t stage;
  volatile std::int32_t error;
};

// Runs in the child between the start and exec, on a stack of its own, in the
// client's memory: only async-signal-safe calls, nothing allocated, nothing
// written but the report. Left out of AddressSanitizer's checks: its frame
// never returns, so the marks the checker keeps for its locals would stay on
// the stack's memory after the client unmaps it, and shadow memory is shared
// with the client.
__attribute__((no_sanitize_address)) int child_main(void* arg) {
  Child& c = *static_cast<Child*>(arg);
  // The client's handlers would run in the client's memory, and its ignored
  // signals (a network library ignores SIGPIPE) would pass to the program
  // through exec: every disposition goes back to the default before any
  // signal is let through.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::setsid();
  if (c.procs_fd >= 0 && ::write(c.procs_fd, "0", 1) != 1) c.joined_failed = 1;
  if (::chdir(c.cwd) != 0) {
    c.error = errno;
    c.stage = kEnterFolder;
    ::_exit(127);
  }
  // Whatever a library opened without O_CLOEXEC (a socket, a lock, the
  // sign-in listener) must not reach the program.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    struct rlimit limit {};
    const rlim_t top =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
    for (rlim_t fd = 3; fd < top; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  ::execve(c.exe, c.argv, c.envp);
  c.error = errno;
  c.stage = kExecute;
  ::_exit(127);
}

// The child's stack: enough for the calls above, never grown.
constexpr std::size_t kChildStack = 64 * 1024;

}  // namespace

Process::~Process() { release(); }

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exit_(std::move(other.exit_)),
      cgroup_(std::move(other.cgroup_)),
      marker_(std::move(other.marker_)),
      marked_(std::move(other.marked_)),
      group_runner_(std::exchange(other.group_runner_, 0)) {
  other.cgroup_.clear();
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    exit_ = std::move(other.exit_);
    cgroup_ = std::move(other.cgroup_);
    other.cgroup_.clear();
    marker_ = std::move(other.marker_);
    marked_ = std::move(other.marked_);
    group_runner_ = std::exchange(other.group_runner_, 0);
  }
  return *this;
}

void Process::release() {
  // Reap the program if it has ended, so no zombie is left; one still running
  // is left alone (the client never ends a game).
  if (pid_ > 0 && !exit_) (void)try_wait();
  // Fails while a process of the job still runs; the folder then stays.
  if (!cgroup_.empty()) ::rmdir(cgroup_.c_str());
  pid_ = -1;
  cgroup_.clear();
}

std::expected<std::optional<ExitStatus>, std::error_code> Process::try_wait() {
  if (exit_) return exit_;
  if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_such_process));
  int status = 0;
  pid_t r = 0;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(last_error());
  if (r == 0) return std::optional<ExitStatus>{};
  if (WIFEXITED(status)) {
    exit_ = ExitStatus{WEXITSTATUS(status), 0};
  } else if (WIFSIGNALED(status)) {
    exit_ = ExitStatus{0, WTERMSIG(status)};
  } else {
    return std::optional<ExitStatus>{};  // stopped or continued: still there
  }
  return exit_;
}

std::expected<bool, std::error_code> Process::job_active() const {
  if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_such_process));
  if (!cgroup_.empty()) {
    const std::string events = read_text(cgroup_ / "cgroup.events");
    const auto at = events.find("populated ");
    if (at != std::string::npos && at + 10 < events.size()) return events[at + 10] == '1';
    // The cgroup cannot be read: the session's process group still tells.
  }
  if (::kill(-pid_, 0) == 0 || errno == EPERM) {
    if (group_running()) return true;
  } else if (errno != ESRCH) {
    return std::unexpected(last_error());
  }
  // Nothing of the session's group runs, but a process the game started may
  // have left it (setsid, a daemon's double fork) and still run.
  return marked_process_alive();
}

bool Process::group_running() const {
  // The signal only tells that the group holds a process, and an ended one
  // that its parent has not reaped yet counts there. The member found
  // running last time is looked at first, so that a whole scan of the
  // system's processes is rarely needed.
  if (group_runner_ > 0) {
    const auto member = group_member(group_runner_);
    if (member && member->group == pid_ && member->running) return true;
    group_runner_ = 0;
  }
  bool seen = false;
  each_process([&](int pid) {
    if (group_runner_ > 0) return;
    const auto member = group_member(pid);
    if (!member || member->group != pid_) return;
    seen = true;
    if (member->running) group_runner_ = pid;
  });
  // Where /proc shows none of the group (another user's processes hidden
  // from this one), the signal's answer stands.
  return group_runner_ > 0 || !seen;
}

bool Process::marked_process_alive() const {
  if (marker_.empty()) return false;
  std::erase_if(marked_, [&](int pid) { return !carries_marker(pid, marker_); });
  if (!marked_.empty()) return true;
  const int self = ::getpid();
  each_process([&](int pid) {
    if (pid != self && carries_marker(pid, marker_)) marked_.push_back(pid);
  });
  return !marked_.empty();
}

std::expected<Process, SpawnError> spawn_process(const fs::path& exe, const std::vector<std::string>& args,
                                                 const fs::path& cwd, SpawnOptions options) {
  struct stat st {};
  if (::stat(exe.c_str(), &st) == 0 && (st.st_mode & (S_ISUID | S_ISGID)) != 0) {
    return std::unexpected(
        SpawnError{SpawnError::Kind::ElevationRequired, std::make_error_code(std::errc::permission_denied)});
  }

  // Everything the child needs is made before it starts: it may not
  // allocate.
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(exe.native());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The client's environment with the job's marker; a marker the client
  // itself inherited (started from a game) does not pass on.
  std::string marker = new_marker();
  const std::string marker_name = std::string(kJobMarker) + "=";
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e) {
    if (!std::string_view(*e).starts_with(marker_name)) envp.push_back(*e);
  }
  envp.push_back(marker.data());
  envp.push_back(nullptr);

  void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return std::unexpected(SpawnError{SpawnError::Kind::System, last_error()});
  NewCgroup cgroup = options.allow_cgroup ? make_cgroup() : NewCgroup{};
  Child child{exe.c_str(), argv.data(), envp.data(), cwd.c_str(), cgroup.procs, 0, 0, 0};

  // No signal may reach the child before it has reset the handlers it
  // shares with the client; the client's own mask comes back at once.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  // CLONE_VFORK: this thread waits until the child has executed the program
  // or ended, so the report below is complete when clone returns.
  const pid_t pid =
      ::clone(child_main, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &child);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kChildStack);
  if (cgroup.procs >= 0) ::close(cgroup.procs);
  if (pid < 0) {
    if (!cgroup.folder.empty()) ::rmdir(cgroup.folder.c_str());
    return std::unexpected(SpawnError{SpawnError::Kind::System, {clone_error, std::system_category()}});
  }

  const bool joined = !cgroup.folder.empty() && child.joined_failed == 0;
  const int failure = child.stage != 0 ? (child.error != 0 ? child.error : EIO) : 0;

  Process process;
  process.pid_ = pid;
  process.marker_ = std::move(marker);
  if (joined) {
    process.cgroup_ = std::move(cgroup.folder);
  } else if (!cgroup.folder.empty()) {
    ::rmdir(cgroup.folder.c_str());
  }
  if (failure != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    process.exit_ = ExitStatus{127, 0};
    return std::unexpected(SpawnError{SpawnError::Kind::System, {failure, std::system_category()}});
  }
  return process;
}

fs::path game_jobs_folder() { return own_cgroup_folder(); }

void remove_abandoned_game_jobs() {
  const CgroupPlace place = own_cgroup_place();
  if (place.own.empty()) return;
  remove_abandoned_in(place.own);
  // A client started from a desktop gets a cgroup of its own each time (one
  // per start), beside the one an earlier start had.
  if (place.own == place.mount) return;
  std::error_code ec;
  for (auto it = fs::directory_iterator(place.own.parent_path(), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->path() != place.own && it->is_directory(ec)) remove_abandoned_in(it->path());
  }
}

}  // namespace velmarix::platform
