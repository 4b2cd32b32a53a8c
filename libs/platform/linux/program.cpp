#include "platform/program.hpp"

#include "platform/linux/last_error.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

extern char** environ;

namespace velmarix::platform {
namespace {

struct Argv {
  std::vector<std::string> strings;
  std::vector<char*> pointers;

  char** data() {
    pointers.clear();
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers.data();
  }
};

Argv program_argv(const std::filesystem::path& program, const std::vector<std::string>& args) {
  Argv argv;
  argv.strings.push_back(program.string());
  argv.strings.insert(argv.strings.end(), args.begin(), args.end());
  return argv;
}

Argv changed_environment(const EnvironmentChanges& changes) {
  Argv env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const auto& [n, v] : changes) changed = changed || n == name;
    if (!changed) env.strings.emplace_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.strings.push_back(name + "=" + *value);
  }
  return env;
}

// A signal mask survives exec: a program started from a thread, or a guard,
// that holds signals back would start deaf to SIGTERM and Ctrl-C. A failed
// exec gives this thread its mask back.
std::error_code exec_with_no_signal_held(const std::filesystem::path& program, char** argv, char** env) {
  sigset_t none, before;
  sigemptyset(&none);
  (void)::pthread_sigmask(SIG_SETMASK, &none, &before);
  ::execve(program.c_str(), argv, env);
  auto ec = last_error();
  (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return ec;
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec);
  return path;
}

std::error_code replace_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto argv = program_argv(program, args);
  // The new program is a client of its own: a descriptor a library opened
  // without close-on-exec (and the instance lock with it, were it one) must
  // not outlive this one. Only exec acts on the mark, so a failed exec loses
  // nothing.
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  return exec_with_no_signal_held(program, argv.data(), environ);
}

std::error_code replace_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                const EnvironmentChanges& changes) {
  auto argv = program_argv(program, args);
  auto env = changed_environment(changes);
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  return exec_with_no_signal_held(program, argv.data(), env.data());
}

std::expected<BoundChild, std::error_code> BoundChild::start(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args,
                                                             const EnvironmentChanges& changes) {
  auto argv = program_argv(program, args);
  auto env = changed_environment(changes);
  char** const child_argv = argv.data();
  char** const child_env = env.data();
  // Held back before the child exists, so that no request to end this
  // process finds it without a parent that acts on it.
  sigset_t requests, before;
  sigemptyset(&requests);
  for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&requests, s);
  if (::sigprocmask(SIG_BLOCK, &requests, &before) != 0) return std::unexpected(last_error());
  const int signals = ::signalfd(-1, &requests, SFD_CLOEXEC);
  if (signals < 0) return std::unexpected(last_error());
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    auto ec = last_error();
    ::close(signals);
    return std::unexpected(ec);
  }
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    auto ec = last_error();
    ::close(signals);
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(ec);
  }
  if (child == 0) {
    int err = 0;
    // A parent that ended before the binding took hold never sees the child.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
      err = errno != 0 ? errno : ESRCH;
    } else {
      (void)::sigprocmask(SIG_SETMASK, &before, nullptr);
      (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      ::execve(child_argv[0], child_argv, child_env);
      err = errno;
    }
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got != 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(signals);
    return std::unexpected(got == static_cast<ssize_t>(sizeof err) ? std::error_code(err, std::system_category())
                                                                   : std::make_error_code(std::errc::io_error));
  }
  // The child is not reaped before exit_code(), so its number stays its own.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (pidfd < 0) {
    auto ec = last_error();
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(signals);
    return std::unexpected(ec);
  }
  return BoundChild(child, pidfd, signals);
}

BoundChild::BoundChild(BoundChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      signals_(std::exchange(other.signals_, -1)),
      exit_code_(other.exit_code_) {}

BoundChild& BoundChild::operator=(BoundChild&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    signals_ = std::exchange(other.signals_, -1);
    exit_code_ = other.exit_code_;
  }
  return *this;
}

BoundChild::~BoundChild() { release(); }

void BoundChild::release() {
  if (pidfd_ >= 0) ::close(pidfd_);
  if (signals_ >= 0) ::close(signals_);
  pidfd_ = signals_ = -1;
}

BoundChild::Event BoundChild::wait(std::chrono::milliseconds wait) {
  if (exit_code_) return {true, 0};
  pollfd p[2] = {{pidfd_, POLLIN, 0}, {signals_, POLLIN, 0}};
  int ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 1 << 30));
  if (::poll(p, 2, ms) <= 0) return {};
  if ((p[1].revents & POLLIN) != 0) {
    signalfd_siginfo info{};
    if (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      return {false, static_cast<int>(info.ssi_signo)};
    }
  }
  return {(p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0, 0};
}

std::error_code BoundChild::signal(int signal) {
  if (exit_code_ || pidfd_ < 0) return {};
  if (::syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0) != 0 && errno != ESRCH) return last_error();
  return {};
}

int BoundChild::exit_code() {
  if (!exit_code_) {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != pid_) return 1;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return *exit_code_;
}

void outlive_parent() { (void)::prctl(PR_SET_PDEATHSIG, 0); }

}  // namespace velmarix::platform
