// velmarix: the Velmarix desktop client.
#include <string_view>

#include "base/build_environment.hpp"
#include "gtk/run.hpp"
#include "updater/restart_guard.hpp"

// The version the client announces and updates compare against: the build's
// own. The self-update test compiles this file once more with a newer one
// (VELMARIX_DESKTOP_VERSION) to have a release of the same client to update to.
#ifdef VELMARIX_DESKTOP_VERSION
constexpr std::string_view kVersion = VELMARIX_DESKTOP_VERSION;
#else
constexpr std::string_view kVersion = velmarix::base::kClientVersion;
#endif

int main(int argc, char** argv) {
  // Started by an update's restart to watch the new client's start: this
  // executable is then the previous client's, which is known to run.
  if (auto guarded = velmarix::updater::run_restart_guard_if_asked(argc, argv)) return *guarded;
  return velmarix::desktop::run(argc, argv, kVersion);
}
