#include "platform/program.hpp"

#include "platform/linux/last_error.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <memory>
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

// The requests to end this process that a watcher acts on.
constexpr int kRequests[] = {SIGTERM, SIGHUP, SIGINT};

sigset_t request_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kRequests) sigaddset(&set, s);
  return set;
}

// A signal mask survives exec (a handler does not): a program started from
// a thread, or a guard, that holds signals back would start deaf to SIGTERM
// and Ctrl-C, so the program gets `held` alone. A failed exec gives this
// thread its mask back.
std::error_code exec_holding(const std::filesystem::path& program, char** argv, char** env, const sigset_t& held) {
  sigset_t before;
  (void)::pthread_sigmask(SIG_SETMASK, &held, &before);
  ::execve(program.c_str(), argv, env);
  auto ec = last_error();
  (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return ec;
}

sigset_t no_signal() {
  sigset_t none;
  sigemptyset(&none);
  return none;
}

std::error_code replace_holding(const std::filesystem::path& program, const std::vector<std::string>& args,
                                const EnvironmentChanges& changes, const std::vector<int>& kept, const sigset_t& held) {
  auto argv = program_argv(program, args);
  auto env = changed_environment(changes);
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  for (int fd : kept) (void)::fcntl(fd, F_SETFD, 0);
  auto ec = exec_holding(program, argv.data(), env.data(), held);
  for (int fd : kept) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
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
  return exec_holding(program, argv.data(), environ, no_signal());
}

std::error_code replace_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                const EnvironmentChanges& changes, const std::vector<int>& kept) {
  return replace_holding(program, args, changes, kept, no_signal());
}

std::error_code replace_process_holding_requests(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args,
                                                 const EnvironmentChanges& changes, const std::vector<int>& kept) {
  return replace_holding(program, args, changes, kept, request_set());
}

namespace {

// Where the handler of a request writes its signal: the write end of the
// watching BoundChild's pipe, -1 while none watches. A handler, not a mask:
// a mask holds for the thread that sets it, and a library may have started
// a thread before main (the web engine's does), on which a request the
// mask kept from the main thread would take its default action and end
// the process unwatched. A handler runs on whichever thread the system picks.
std::atomic<int> g_request_pipe{-1};

void on_request(int signal) {
  const int saved = errno;
  const int fd = g_request_pipe.load(std::memory_order_relaxed);
  const auto byte = static_cast<unsigned char>(signal);
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

}  // namespace

// What a watcher changed, put back once it stops watching or fails to start.
struct BoundChild::Handlers {
  struct sigaction before[std::size(kRequests)] = {};

  void restore() const {
    for (std::size_t i = 0; i < std::size(kRequests); ++i) (void)::sigaction(kRequests[i], &before[i], nullptr);
  }
};

std::expected<BoundChild, std::error_code> BoundChild::start(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args,
                                                             const EnvironmentChanges& changes) {
  auto argv = program_argv(program, args);
  auto env = changed_environment(changes);
  char** const child_argv = argv.data();
  char** const child_env = env.data();
  int requests[2];
  if (::pipe2(requests, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(last_error());
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    auto ec = last_error();
    ::close(requests[0]);
    ::close(requests[1]);
    return std::unexpected(ec);
  }
  // Held back on this thread while the child is made, so that the child
  // starts with them held and meets none before it has put the default
  // actions back (a handler in the child would write to this process's pipe).
  const sigset_t set = request_set();
  sigset_t before;
  (void)::pthread_sigmask(SIG_BLOCK, &set, &before);
  // What this thread and the child hold back once the handlers are in place.
  sigset_t after = before;
  for (int s : kRequests) sigdelset(&after, s);
  g_request_pipe.store(requests[1]);
  auto handlers = std::make_unique<Handlers>();
  struct sigaction action {};
  action.sa_handler = on_request;
  action.sa_flags = SA_RESTART;
  sigfillset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kRequests); ++i) {
    (void)::sigaction(kRequests[i], nullptr, &handlers->before[i]);
    // A request this process was started to ignore (nohup, a background job
    // of a shell) stays ignored: it asks nothing of it.
    if (handlers->before[i].sa_handler != SIG_IGN) (void)::sigaction(kRequests[i], &action, nullptr);
  }
  // Every way out before the child is bound gives back what was changed:
  // the signals, their handlers and the pipes.
  auto undo = [&](std::error_code ec) {
    handlers->restore();
    g_request_pipe.store(-1);
    (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(requests[0]);
    ::close(requests[1]);
    return std::unexpected(ec);
  };
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    auto ec = last_error();
    ::close(report[0]);
    ::close(report[1]);
    return undo(ec);
  }
  if (child == 0) {
    int err = 0;
    // The child starts as this process was started: with the requests'
    // actions it had before (an ignored one stays ignored).
    handlers->restore();
    // A parent that ended before the binding took hold never sees the child.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
      err = errno != 0 ? errno : ESRCH;
    } else {
      (void)::sigprocmask(SIG_SETMASK, &after, nullptr);
      (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      ::execve(child_argv[0], child_argv, child_env);
      err = errno;
    }
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  // A request that came meanwhile, or was held back since this process
  // began, now reaches the handler.
  (void)::pthread_sigmask(SIG_SETMASK, &after, nullptr);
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
    return undo(got == static_cast<ssize_t>(sizeof err) ? std::error_code(err, std::system_category())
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
    return undo(ec);
  }
  return BoundChild(child, pidfd, requests[0], requests[1], std::move(handlers));
}

BoundChild::BoundChild(int pid, int pidfd, int requests, int requests_writer, std::unique_ptr<Handlers> handlers)
    : pid_(pid),
      pidfd_(pidfd),
      requests_(requests),
      requests_writer_(requests_writer),
      handlers_(std::move(handlers)) {}

BoundChild::BoundChild(BoundChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      requests_(std::exchange(other.requests_, -1)),
      requests_writer_(std::exchange(other.requests_writer_, -1)),
      handlers_(std::move(other.handlers_)),
      exit_code_(other.exit_code_) {}

BoundChild& BoundChild::operator=(BoundChild&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    requests_ = std::exchange(other.requests_, -1);
    requests_writer_ = std::exchange(other.requests_writer_, -1);
    handlers_ = std::move(other.handlers_);
    exit_code_ = other.exit_code_;
  }
  return *this;
}

BoundChild::~BoundChild() { release(); }

void BoundChild::release() {
  // The handlers go before the pipe they write to.
  if (handlers_) {
    handlers_->restore();
    g_request_pipe.store(-1);
    handlers_.reset();
  }
  for (int* fd : {&pidfd_, &requests_, &requests_writer_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

int BoundChild::take_request() {
  unsigned char byte = 0;
  if (requests_ >= 0 && ::read(requests_, &byte, 1) == 1) return byte;
  return 0;
}

BoundChild::Event BoundChild::wait(std::chrono::milliseconds wait) {
  if (exit_code_) return {true, take_request()};
  pollfd p[2] = {{pidfd_, POLLIN, 0}, {requests_, POLLIN, 0}};
  int ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 1 << 30));
  if (::poll(p, 2, ms) <= 0) return {};
  if ((p[1].revents & POLLIN) != 0) {
    if (int request = take_request(); request != 0) return {false, request};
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

std::error_code outlive_parent() {
  if (::gettid() != ::getpid()) return std::make_error_code(std::errc::operation_not_permitted);
  if (::prctl(PR_SET_PDEATHSIG, 0) != 0) return last_error();
  return {};
}

}  // namespace velmarix::platform
