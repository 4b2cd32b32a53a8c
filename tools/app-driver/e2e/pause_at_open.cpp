// Preloaded into a client under test: holds the client still at a chosen
// open of a file, so that the test can change the world between two of its
// steps (lock the keyring between a look at it and the save that follows).
// The variable VELMARIX_PAUSE_AT_OPEN holds "SUFFIX:N:FOLDER": before the
// N-th open of a path that ends with SUFFIX, the file FOLDER/paused is made
// and the open waits until FOLDER/go exists (two minutes at most). Without
// the variable every open passes through untouched.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

struct Target {
  std::string suffix;
  long count = 0;
  std::string folder;
};

Target target() {
  const char* spec = std::getenv("VELMARIX_PAUSE_AT_OPEN");
  if (spec == nullptr) return {};
  const std::string_view text(spec);
  const auto first = text.find(':');
  const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return {};
  return {std::string(text.substr(0, first)), std::strtol(std::string(text.substr(first + 1)).c_str(), nullptr, 10),
          std::string(text.substr(second + 1))};
}

std::atomic<long> seen{0};

void maybe_pause(const char* path) {
  static const Target wanted = target();
  if (wanted.count <= 0 || path == nullptr || !std::string_view(path).ends_with(wanted.suffix)) return;
  if (seen.fetch_add(1) + 1 != wanted.count) return;
  static const auto real_open = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
  const int fd = real_open((wanted.folder + "/paused").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  const std::string go = wanted.folder + "/go";
  struct stat st {};
  for (int i = 0; i < 120 * 100 && ::stat(go.c_str(), &st) != 0; ++i) ::usleep(10 * 1000);
}

mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  static const auto real = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  maybe_pause(path);
  return real(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  static const auto real = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open64"));
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  maybe_pause(path);
  return real(path, flags, mode);
}
