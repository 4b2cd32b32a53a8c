#include "platform/browser.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/linux/spawn_helper.hpp"

namespace velmarix::platform {

std::expected<void, std::error_code> open_with_default_handler(const std::string& target, HandlerEnded ended) {
  const char* handler = "xdg-open";
  std::string program = handler;
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int rc = spawn_helper(&pid, handler, argv);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  // Reap the handler whenever it ends so that it never lingers as a zombie.
  std::thread([pid, ended = std::move(ended)] {
    int status = 0;
    pid_t r = 0;
    do {
      r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    // A handler reaped elsewhere (nothing of ours waits for any child) ended
    // unseen: only a failure seen here is told as one.
    if (ended) ended(r != pid || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
  }).detach();
  return {};
}

}  // namespace velmarix::platform
