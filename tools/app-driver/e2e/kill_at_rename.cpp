// Preloaded into a client under test: ends the process with SIGKILL right
// after a chosen rename, as a power cut at that exact step would. The
// variable VELMARIX_KILL_AT_RENAME holds "SUFFIX:N": the N-th renameat whose
// source or target name ends with SUFFIX is done, then the process is killed
// (a record is named by its target: its scratch name is new each write). Without
// the variable every rename passes through untouched.

#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using RenameAt = int (*)(int, const char*, int, const char*);

struct Target {
  std::string_view suffix;
  long count = 0;
};

Target target() {
  const char* spec = std::getenv("VELMARIX_KILL_AT_RENAME");
  if (spec == nullptr) return {};
  const std::string_view text(spec);
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return {};
  return {text.substr(0, colon), std::strtol(spec + colon + 1, nullptr, 10)};
}

std::atomic<long> seen{0};

}  // namespace

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static const auto real = reinterpret_cast<RenameAt>(dlsym(RTLD_NEXT, "renameat"));
  static const Target wanted = target();
  const int result = real(from_dir, from, to_dir, to);
  if (result == 0 && wanted.count > 0 &&
      (std::string_view(from).ends_with(wanted.suffix) || std::string_view(to).ends_with(wanted.suffix)) &&
      seen.fetch_add(1) + 1 == wanted.count) {
    ::raise(SIGKILL);
  }
  return result;
}
