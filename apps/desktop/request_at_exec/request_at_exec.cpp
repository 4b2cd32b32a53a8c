// Preloaded into the client by a self-update window test: in the guard (the
// process whose command line names the guard's argument), before main, it
// asks its own process to end with the signal VELMARIX_REQUEST_AT_EXEC names
// ("TERM", "HUP" or "INT"), as a session's end may between the old client's
// exec and the guard's handlers. Sent to the process, not to a thread, so
// that any thread a library started before main may be the one to take it.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Whether the command line holds `word` as one of its arguments.
bool command_line_has(std::string_view word) {
  char text[65536];
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return false;
  for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
    const std::string_view arg(text + at);
    if (arg == word) return true;
    at += arg.size() + 1;
  }
  return false;
}

__attribute__((constructor)) void request_at_exec() {
  const char* name = std::getenv("VELMARIX_REQUEST_AT_EXEC");
  if (name == nullptr || !command_line_has("--velmarix-restart-guard")) return;
  const int signal = std::strcmp(name, "TERM") == 0  ? SIGTERM
                     : std::strcmp(name, "HUP") == 0 ? SIGHUP
                     : std::strcmp(name, "INT") == 0 ? SIGINT
                                                     : 0;
  if (signal != 0) ::kill(::getpid(), signal);
}

}  // namespace
