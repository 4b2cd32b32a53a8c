/*
 * Fills a buffer with bytes from the kernel's getrandom, retrying short reads and interruptions;
 * random_bytes aborts where try_random_bytes would return the error.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace velmarix::platform {

std::error_code try_random_bytes(std::span<std::byte> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    // A short read only advances; the rest is asked for next.
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

void random_bytes(std::span<std::byte> out) {
  if (try_random_bytes(out)) std::abort();
}

}  // namespace velmarix::platform
