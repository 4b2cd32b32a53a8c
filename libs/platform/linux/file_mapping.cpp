// File::read_mapped. A mapped file that another process truncates raises
// SIGBUS at the first touch of a page past the new end. A process-wide
// handler, installed once, turns that fault into a jump back to the
// read_mapped call of the faulting thread when the address lies in the window
// that thread is reading; any other SIGBUS goes to the handler that was there
// before (by default: the process ends, as it would have).

#include "platform/file.hpp"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "platform/linux/last_error.hpp"

namespace velmarix::platform {
namespace {

// Large enough that mapping costs vanish beside reading, small enough that a
// 32-bit-sized address space would never be a concern for one reader.
constexpr std::uint64_t kWindow = std::uint64_t{64} << 20;

// The window the current thread reads and where to return on a fault in it.
// Plain fields of a thread_local: a signal handler may read them.
struct Guard {
  const char* begin = nullptr;
  const char* end = nullptr;
  sigjmp_buf back;
};
thread_local Guard* t_guard = nullptr;

struct sigaction g_previous;

void on_bus_error(int signal, siginfo_t* info, void* context) {
  Guard* guard = t_guard;
  const char* at = static_cast<const char*>(info->si_addr);
  if (guard && at >= guard->begin && at < guard->end) siglongjmp(guard->back, 1);
  // Not ours: as the previous disposition would have handled it.
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction) {
      g_previous.sa_sigaction(signal, info, context);
      return;
    }
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signal);
    return;
  }
  // Back to the default, and the faulting instruction runs again and ends
  // the process as SIGBUS does.
  ::signal(SIGBUS, SIG_DFL);
}

std::error_code install_handler() {
  static std::once_flag once;
  static int failure = 0;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = &on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, &g_previous) != 0) failure = errno;
  });
  return failure ? std::error_code(failure, std::system_category()) : std::error_code{};
}

}  // namespace

std::error_code File::read_mapped(const std::function<void(std::span<const std::byte>)>& visit) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::not_supported);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0) return {};
  if (auto ec = install_handler()) return ec;

  for (std::uint64_t offset = 0; offset < size;) {
    const auto length = static_cast<std::size_t>(size - offset < kWindow ? size - offset : kWindow);
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd_, static_cast<off_t>(offset));
    if (map == MAP_FAILED) return last_error();
    // Read ahead of the reader: the window is read front to back once.
    (void)::madvise(map, length, MADV_SEQUENTIAL);
    Guard guard;
    guard.begin = static_cast<const char*>(map);
    guard.end = guard.begin + length;
    // Nothing here changes between this point and a jump back to it.
    if (sigsetjmp(guard.back, 1) != 0) {
      t_guard = nullptr;
      ::munmap(map, length);
      return std::make_error_code(std::errc::io_error);
    }
    t_guard = &guard;
    visit(std::span(static_cast<const std::byte*>(map), length));
    t_guard = nullptr;
    ::munmap(map, length);
    offset += length;
  }
  return {};
}

}  // namespace velmarix::platform
