#pragma once
// Test helper: the local service as a program of its own, on free ports over
// a fresh data folder, for tests that measure the process (its memory, its
// limits) or must not share one with the test. Stopped with SIGTERM when
// dropped. Header-only, like the other helpers here.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/testing/temp_dir.hpp"

extern char** environ;

namespace velmarix::local_service::testing {

// Starts `program`, the service's executable, over `data` on ports the
// system picks, with its standard output into the file `out` and, when
// given, its standard error into `err`, and `more` arguments after its own;
// -1 when it could not be started. It ends, killed, when the test does.
inline pid_t spawn_service(const std::string& program, const std::filesystem::path& data, const std::string& out,
                           const std::string& err = {}, const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {program, "--data-dir", data.string(), "--api-port", "0", "--web-port", "0"};
  args.insert(args.end(), more.begin(), more.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Opened before the fork, so that the file is fresh once this returns: a
  // caller reading it for where the service listens never finds an earlier
  // start's line.
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err_fd = err.empty() ? -1 : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const auto close_files = [&] {
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
  };
  if (out_fd < 0 || (!err.empty() && err_fd < 0)) {
    close_files();
    return -1;
  }
  // Its standard error is the test's, which CTest reads to its end: a
  // service outliving a test that crashed or was killed would keep CTest
  // waiting for the test's whole time limit, so the kernel ends it with the
  // test. Only calls safe in a forked child of a threaded program run
  // before exec.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) {
    close_files();
    return pid;
  }
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
  if (::dup2(out_fd, STDOUT_FILENO) < 0 || (err_fd >= 0 && ::dup2(err_fd, STDERR_FILENO) < 0)) ::_exit(127);
  ::execve(argv[0], argv.data(), environ);
  ::_exit(127);
}

class ServiceProgram {
 public:
  // `program`: the service's executable.
  explicit ServiceProgram(std::string program) : program_(std::move(program)) { launch(); }
  ~ServiceProgram() {
    // Once reaped, the id may already name another process.
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ServiceProgram(const ServiceProgram&) = delete;
  ServiceProgram& operator=(const ServiceProgram&) = delete;

  bool started() const { return !api_base_.empty(); }
  bool running() const {
    if (pid_ > 0 && !reaped_ && ::waitpid(pid_, nullptr, WNOHANG) != 0) reaped_ = true;
    return pid_ > 0 && !reaped_;
  }
  pid_t pid() const { return pid_; }
  // Kills the program at once (SIGKILL: it gets no chance to tidy up) and
  // starts it again over the same data folder, on new ports.
  void kill_and_restart() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    reaped_ = false;
    api_base_.clear();
    web_base_.clear();
    launch();
  }
  std::filesystem::path data_dir() const { return dir_.path() / "data"; }
  const std::string& api_base() const { return api_base_; }
  const std::string& web_base() const { return web_base_; }
  httplib::Client client() const { return client_of(api_base_); }
  httplib::Client web_client() const { return client_of(web_base_); }

  // The access token of a development sign-in of a seeded account; empty
  // (and the test failed) when the sign-in is refused.
  std::string access_token(const std::string& email) const {
    auto login = client().Post("/v1/dev/login", nlohmann::json{{"email", email}, {"client", "launcher"}}.dump(),
                               "application/json");
    if (!login || login->status != 200) {
      ADD_FAILURE() << "dev login of " << email;
      return {};
    }
    return nlohmann::json::parse(login->body)["access_token"];
  }

  // A field of /proc/PID/status in bytes ("VmRSS", "VmHWM").
  std::size_t status_bytes(const std::string& field) const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(file, line)) {
      if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
  }
  // Starts the peak resident set afresh from the current one.
  void reset_peak() const { std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5"; }

 private:
  // Starts the program over the data folder; returns once it printed where
  // it listens, or once it ended or took too long (not started()).
  void launch() {
    using namespace std::chrono_literals;
    const std::string out = (dir_.path() / "out.txt").string();
    pid_ = spawn_service(program_, data_dir(), out);
    // "velmarix-local-service: API on http://127.0.0.1:PORT, web on http://127.0.0.1:PORT"
    // is its first line; what follows it is not needed.
    constexpr std::size_t kFirstLine = 4096;
    for (auto until = std::chrono::steady_clock::now() + 120s; running() && std::chrono::steady_clock::now() < until;) {
      std::ifstream file(out);
      std::string text(kFirstLine, '\0');
      text.resize(static_cast<std::size_t>(file.read(text.data(), kFirstLine).gcount()));
      const auto api = text.find("API on ");
      const auto comma = text.find(", web on ", api);
      const auto end = text.find_first_of(" \r\n", comma + 9);
      if (api != std::string::npos && comma != std::string::npos && end != std::string::npos) {
        api_base_ = text.substr(api + 7, comma - api - 7);
        web_base_ = text.substr(comma + 9, end - comma - 9);
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  // The limits only end a request that hangs: on a loaded machine parsing a
  // body of 16 MiB alone can take minutes.
  static httplib::Client client_of(const std::string& base) {
    using namespace std::chrono_literals;
    httplib::Client c(base);
    c.set_read_timeout(600s);
    c.set_write_timeout(600s);
    return c;
  }

  std::string program_;
  platform::testing::TempDir dir_;
  pid_t pid_ = -1;
  mutable bool reaped_ = false;
  std::string api_base_;
  std::string web_base_;
};

}  // namespace velmarix::local_service::testing
