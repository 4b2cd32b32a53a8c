#include "platform/browser.hpp"

#include <sys/wait.h>

#include <thread>

#include "platform/linux/spawn_helper.hpp"

namespace velmarix::platform {

std::expected<void, std::error_code> open_with_default_handler(const std::string& target) {
  const char* handler = "xdg-open";
  std::string program = handler;
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int rc = spawn_helper(&pid, handler, argv);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  // Reap the handler whenever it ends so that it never lingers as a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace velmarix::platform
