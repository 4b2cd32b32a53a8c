/*
 * Asks the kernel once per process whether a private network namespace can be made, by running
 * unshare with `true`, and builds each TestNetwork from that answer. With a namespace, the object
 * only records the words that later commands are prefixed with. Without one, it takes an exclusive
 * flock on a file in the temp folder, so runs in separate test processes take turns at the fixed
 * ports, and then probes each port with a bind. The lock's descriptor stays open for the object's
 * life, and the destructor's close ends the turn. Failures are reported through unavailable()
 * rather than thrown.
 */
#include "gtk/testing/test_network.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>

namespace velmarix::desktop::testing {
namespace {

// The development build's service addresses.
constexpr std::array<int, 2> kFixedPorts = {8787, 3000};

// As root, `--net` alone is enough; otherwise `--map-root-user` first enters a user namespace that
// maps the caller to root, which the new network namespace needs.
std::string unshare_words() { return ::geteuid() == 0 ? "unshare --net" : "unshare --map-root-user --net"; }

// Whether something answers or holds `port` on 127.0.0.1: a bind refused as
// in use. A port left in TIME_WAIT by an earlier test's service is free to a
// server that reuses addresses, as the service does.
bool port_taken(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // With SO_REUSEADDR, a port whose only holder is a socket in TIME_WAIT binds and so counts as
  // free.
  const int on = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Only EADDRINUSE counts as taken: any other bind error, like a failed socket() above, reports
  // the port free.
  const bool taken =
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
  ::close(fd);
  return taken;
}

}  // namespace

const std::string& namespace_refusal() {
  // The lambda runs once, as the static is initialised, so the refusal is printed to stderr at
  // most once per process.
  static const std::string refusal = [] {
    std::string output;
    FILE* pipe = ::popen((unshare_words() + " true 2>&1").c_str(), "r");
    if (!pipe) return std::string("unshare could not be started");
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    const int status = ::pclose(pipe);
    // A zero exit answers ""; otherwise trailing newlines are trimmed from unshare's output and
    // the command is quoted around it.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::string();
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    std::string refused =
        "`" + unshare_words() + "` is refused here (" + (output.empty() ? "no message" : output) + ")";
    std::cerr << "in-window tests: " << refused
              << "; they run one at a time on the machine's own 127.0.0.1:8787 and :3000 instead\n";
    return refused;
  }();
  return refusal;
}

TestNetwork::TestNetwork() {
  if (namespace_refusal().empty()) {
    private_ = true;
    prefix_ = unshare_words() + " ";
    return;
  }
  // The machine's own loopback: one run at a time, across test processes.
  const auto lock_file = std::filesystem::temp_directory_path() / "velmarix-window-tests-fixed-ports.lock";
  lock_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // flock blocks until the holder in another process closes its descriptor. errno then describes
  // whichever of open or flock failed.
  if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) {
    unavailable_ = namespace_refusal() + ", and the lock " + lock_file.string() +
                   " that takes turns at the fixed ports failed: " + std::strerror(errno);
    return;
  }
  // The first taken port sets the reason and stops. The lock is still held, and is released only
  // by the destructor.
  for (const int port : kFixedPorts) {
    if (!port_taken(port)) continue;
    unavailable_ = namespace_refusal() + ", and 127.0.0.1:" + std::to_string(port) +
                   " is in use (a local service started by scripts/run.sh?): stop what listens there, or allow "
                   "network namespaces (see README, \"Tests without network namespaces\")";
    return;
  }
}

TestNetwork::~TestNetwork() {
  if (lock_ >= 0) ::close(lock_);
}

}  // namespace velmarix::desktop::testing
