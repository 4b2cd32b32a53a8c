/*
 * Keeps one running instance per name. The first process takes an exclusive flock on "<name>.lock"
 * in a private folder and listens on "<name>.sock". Later processes send it their working folder
 * and arguments, and it answers with one byte. The Listener owns the lock and the socket and
 * serves one connection at a time on a thread of its own. Its destructor stops that thread,
 * unlinks the socket and only then frees the lock. claim_single_instance keeps trying the
 * hand-over until its patience runs out.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/environment.hpp"
#include "platform/linux/last_error.hpp"
#include "platform/thread_name.hpp"

namespace velmarix::platform {
namespace {

// A request longer than this is dropped without an answer.
constexpr std::size_t kMaxRequest = 64 * 1024;
// The only reply hand_over accepts; any other byte, or none, fails the hand-over.
constexpr char kAccepted = 'k';

// The folder must be ours alone: a socket in a folder others can write
// could be replaced under us.
std::error_code ensure_private_folder(const std::filesystem::path& folder) {
  // EEXIST is let through so that an existing folder still reaches the checks below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  struct stat st {};
  // lstat, so a symbolic link standing in for the folder fails the S_ISDIR check instead of being
  // followed.
  if (::lstat(folder.c_str(), &st) != 0) return last_error();
  // Mode 0700 or 0755 passes, while 0775 or 0757 fails on the 0022 mask; another owner fails too.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0022) != 0) {
    return std::make_error_code(std::errc::permission_denied);
  }
  return {};
}

bool peer_is_same_user(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  // A failed query counts as another user.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // sun_path must also hold the terminating NUL, so a path exactly sizeof sun_path long is already
  // refused.
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// The request as bytes: the working folder, then each argument, each ended
// by a NUL.
std::string encode(const InstanceRequest& request) {
  // Example: cwd "/h" and args {"a", ""} give "/h\0a\0\0".
  std::string out = request.cwd;
  out.push_back('\0');
  for (const auto& a : request.args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

std::optional<InstanceRequest> decode(const std::string& bytes) {
  // Requiring a final NUL means every find below finds one, so end is never npos.
  if (bytes.empty() || bytes.back() != '\0') return std::nullopt;
  InstanceRequest request;
  std::size_t start = 0;
  bool first = true;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    // Adjacent NULs give empty parts, so "/h\0a\0\0" decodes back to cwd "/h" and args {"a", ""}.
    std::string part = bytes.substr(start, end - start);
    if (first) {
      request.cwd = std::move(part);
      first = false;
    } else {
      request.args.push_back(std::move(part));
    }
    start = end + 1;
  }
  return request;
}

class Listener final : public InstanceLock {
 public:
  Listener(int lock_fd, int listen_fd, std::filesystem::path socket, std::function<void(InstanceRequest)> on_request)
      : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_(std::move(socket)), on_request_(std::move(on_request)) {
    // Started last, once every field serve reads is set.
    thread_ = std::thread([this] { serve(); });
  }
  ~Listener() override {
    // Set before shutdown, so serve, woken from accept, leaves its loop.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    // Joined before close and unlink, so serve never uses a closed descriptor. The lock closes
    // last, so a successor becomes first only after this socket is gone.
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    ::unlink(socket_.c_str());
    ::close(lock_fd_);  // releases the lock
  }
  const std::filesystem::path& socket_path() const override { return socket_; }

 private:
  void serve() {
    set_current_thread_name("velmarix-instance");
    // on_request runs on this thread, so a slow callback delays the next connection.
    while (!stopping_) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Any other error ends the thread, including the one shutdown causes.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      handle(fd);
      ::close(fd);
    }
  }
  void handle(int fd) {
    // Another user's connection is closed unanswered.
    if (!peer_is_same_user(fd)) return;
    // A peer that stalls must not hold the listener for long.
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string bytes;
    char buffer[4096];
    // Reads until the peer shuts down writing (recv returns 0), an error, the 2-second timeout, or
    // more than kMaxRequest bytes.
    while (bytes.size() <= kMaxRequest) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (bytes.size() > kMaxRequest) return;
    auto request = decode(bytes);
    if (!request) return;
    ::send(fd, &kAccepted, 1, MSG_NOSIGNAL);
    on_request_(std::move(*request));
  }

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_;
  std::function<void(InstanceRequest)> on_request_;
  // Written by the destroying thread and read by serve.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// One attempt to hand the request over; errors mean "not (yet) reachable".
std::error_code hand_over(const std::filesystem::path& socket, const InstanceRequest& request) {
  sockaddr_un addr;
  if (!fill_address(socket, addr)) return std::make_error_code(std::errc::filename_too_long);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return last_error();
  std::error_code result;
  // No socket file yet, or nobody listening, gives an error that claim_single_instance retries.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    result = last_error();
  } else if (!peer_is_same_user(fd)) {
    result = std::make_error_code(std::errc::permission_denied);
  } else {
    std::string bytes = encode(request);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char answer = 0;
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Success needs every byte sent and kAccepted back within 5 seconds.
    if (sent != bytes.size() || ::recv(fd, &answer, 1, 0) != 1 || answer != kAccepted) {
      result = std::make_error_code(std::errc::connection_aborted);
    }
  }
  ::close(fd);
  return result;
}

}  // namespace

std::filesystem::path instance_folder(std::string_view app) {
  // Used only when set to an absolute path. Otherwise, app "v" and uid 1000 give "<temp>/v-1000".
  if (auto runtime = environment_variable("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
    return std::filesystem::path(*runtime) / std::string(app);
  }
  return std::filesystem::temp_directory_path() / (std::string(app) + "-" + std::to_string(::getuid()));
}

std::expected<InstanceClaim, std::error_code> claim_single_instance(const std::filesystem::path& folder,
                                                                    std::string_view name, const InstanceRequest& mine,
                                                                    std::function<void(InstanceRequest)> on_request,
                                                                    int patience_ms) {
  if (auto error = ensure_private_folder(folder)) return std::unexpected(error);
  std::filesystem::path lock_path = folder / (std::string(name) + ".lock");
  std::filesystem::path socket_path = folder / (std::string(name) + ".sock");

  // With patience 0, one hand-over is tried and its error returned.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
  while (true) {
    // Reopened each round because a lost round closes it. O_NOFOLLOW refuses a symbolic link at
    // the lock's path.
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return std::unexpected(last_error());
    // Held for the Listener's life; the kernel frees it when the descriptor closes, also when the
    // process dies.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      // The first instance: a socket left by one that died is stale.
      ::unlink(socket_path.c_str());
      sockaddr_un addr;
      if (!fill_address(socket_path, addr)) {
        ::close(lock_fd);
        return std::unexpected(std::make_error_code(std::errc::filename_too_long));
      }
      int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
          ::listen(listen_fd, 8) != 0) {
        auto error = last_error();
        if (listen_fd >= 0) ::close(listen_fd);
        ::close(lock_fd);
        return std::unexpected(error);
      }
      // From here the Listener owns both descriptors.
      return InstanceClaim(std::make_unique<Listener>(lock_fd, listen_fd, socket_path, std::move(on_request)));
    }
    // Saved before close can change errno.
    int lock_error = errno;
    ::close(lock_fd);
    // Any failure other than contention is final.
    if (lock_error != EWOULDBLOCK) return std::unexpected(std::error_code(lock_error, std::system_category()));
    // Another instance holds the lock; it may not listen yet, or may be
    // ending (then the lock frees and this process becomes the first).
    std::error_code handed = hand_over(socket_path, mine);
    if (!handed) return InstanceClaim(HandedOver{});
    if (handed == std::errc::permission_denied) return std::unexpected(handed);
    // Other errors are retried every 50 ms; past the deadline the last one is returned.
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(handed);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace velmarix::platform
