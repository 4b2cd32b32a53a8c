/*
 * Starts a program with posix_spawn in a process group of its own, with stdin and stdout on pipes
 * and stderr in a file. A reader thread splits stdout into lines under the mutex and wakes waiters
 * through the condition variable, which wait_line sleeps on. wait_exit polls waitpid and records
 * the status, which also tells the reader to stop. terminate and the destructor close stdin,
 * signal the group and reap it before the reader is joined.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace velmarix::e2e {
namespace {

std::string system_text(int error) { return std::strerror(error); }

}  // namespace

std::expected<std::unique_ptr<ChildProcess>, std::string> ChildProcess::start(ChildOptions options) {
  if (options.argv.empty()) return std::unexpected(std::string("no program to start"));
  int in[2], out[2];
  // Both pipes are close-on-exec so the child inherits none of the test's ends; the dup2 actions
  // give the child fresh descriptors 0 and 1 without that flag.
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected("pipe: " + system_text(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected("pipe: " + system_text(errno));
  }
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    // A key replaces only an exact variable: with env {"HOME","/t"} the entry HOME=/root is
    // dropped and HOME=/t added, while HOMEDIR=x stays.
    for (const auto& [key, value] : options.env) replaced = replaced || entry.starts_with(key + "=");
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const auto& [key, value] : options.env) env_text.push_back(key + "=" + value);
  std::vector<char*> envp, argv;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : options.argv) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string err_path = options.stderr_file.empty() ? std::string("/dev/null") : options.stderr_file.string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Process group 0 makes the child lead a new group whose id is its pid, so kill(-pid) in
  // terminate reaches it and what it starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  // posix_spawn answers its error number rather than setting errno. The child's ends were closed
  // just above whatever the outcome, since a held stdout write end would keep the reader from ever
  // seeing end of file.
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return std::unexpected("cannot start " + options.argv[0] + ": " + system_text(rc));
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  child->stdin_fd_ = in[1];
  child->stdout_fd_ = out[0];
  child->stderr_file_ = options.stderr_file;
  // The thread holds a raw pointer; the destructor joins it before any member goes.
  child->reader_ = std::thread([c = child.get()] { c->read_output(); });
  return child;
}

ChildProcess::~ChildProcess() {
  terminate();
  if (reader_.joinable()) reader_.join();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

void ChildProcess::read_output() {
  std::string pending;
  char buffer[65536];
  for (;;) {
    pollfd p{stdout_fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      // A program the child started (a game) may keep the pipe open after
      // the child itself has ended: stop reading once it was reaped.
      platform::MutexLock lock(mutex_);
      // Checked only when no output arrived for 100 ms, so output still flowing is read first.
      if (status_) break;
      continue;
    }
    ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::vector<std::string> complete;
    // Each complete line loses its newline and a partial one waits in pending: "a\nb" yields "a"
    // and keeps "b".
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      complete.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
    if (!complete.empty()) {
      platform::MutexLock lock(mutex_);
      for (auto& l : complete) lines_.push_back(std::move(l));
      changed_.notify_all();
    }
  }
  platform::MutexLock lock(mutex_);
  // A last line without a newline is kept too; closed_ then ends every wait_line.
  if (!pending.empty()) lines_.push_back(std::move(pending));
  closed_ = true;
  changed_.notify_all();
}

bool ChildProcess::write_line(std::string_view line) {
  if (stdin_fd_ < 0) return false;
  std::string text(line);
  text.push_back('\n');
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(stdin_fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void ChildProcess::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

std::optional<std::pair<std::size_t, std::string>> ChildProcess::wait_line(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit, std::size_t from) const {
  platform::MutexLock lock(mutex_);
  std::optional<std::pair<std::size_t, std::string>> found;
  // next lives outside the predicate, so lines already rejected are not matched again on each
  // wakeup.
  std::size_t next = from;
  changed_.wait_for(mutex_, limit, [&]() REQUIRES(mutex_) {
    for (; next < lines_.size(); ++next) {
      if (match(lines_[next])) {
        found = std::make_pair(next, lines_[next]);
        return true;
      }
    }
    return closed_;
  });
  return found;
}

std::vector<std::string> ChildProcess::lines() const {
  platform::MutexLock lock(mutex_);
  return lines_;
}

std::size_t ChildProcess::line_count() const {
  platform::MutexLock lock(mutex_);
  return lines_.size();
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  {
    platform::MutexLock lock(mutex_);
    if (status_) return status_;
  }
  if (pid_ < 0) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // An error other than EINTR, such as ECHILD, is recorded as -1 so later calls answer at once.
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      platform::MutexLock lock(mutex_);
      status_ = r == pid_ ? status : -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    // Polled: waitpid offers no time limit of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::terminate() {
  close_stdin();
  if (pid_ < 0) return;
  // A zero limit checks once; SIGTERM then goes to the whole group, with 10 s to end before
  // SIGKILL and up to 60 s more to reap.
  if (!wait_exit(std::chrono::milliseconds(0))) {
    ::kill(-pid_, SIGTERM);
    if (!wait_exit(std::chrono::seconds(10))) {
      ::kill(-pid_, SIGKILL);
      wait_exit(std::chrono::seconds(60));
    }
  }
}

std::string ChildProcess::stderr_text() const {
  if (stderr_file_.empty()) return {};
  std::ifstream in(stderr_file_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace velmarix::e2e
