// velmarix: the Velmarix desktop client.
#include <string_view>

#include "base/build_environment.hpp"
#include "gtk/run.hpp"

// The version the client announces and updates compare against: the build's
// own. The self-update test compiles this file once more with a newer one
// (VELMARIX_DESKTOP_VERSION) to have a release of the same client to update to.
#ifdef VELMARIX_DESKTOP_VERSION
constexpr std::string_view kVersion = VELMARIX_DESKTOP_VERSION;
#else
constexpr std::string_view kVersion = velmarix::base::kClientVersion;
#endif

int main(int argc, char** argv) { return velmarix::desktop::run(argc, argv, kVersion); }
