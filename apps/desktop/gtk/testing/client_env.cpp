/*
 * Builds the env(1) prefix that starts a client with an emptied environment whose home, XDG
 * folders and games folder all sit under one given folder, and single-quotes text as one sh word.
 */
#include "gtk/testing/client_env.hpp"

#include <sstream>

namespace velmarix::desktop::testing {

std::string client_env(const std::filesystem::path& home, const ClientEnvOptions& options) {
  std::ostringstream env;
  // options.bin, when not empty, comes ahead of /usr/bin:/bin, so a program placed there shadows
  // the system one of the same name.
  env << "env -i PATH=" << (options.bin.empty() ? std::string() : options.bin.string() + ":") << "/usr/bin:/bin"
      << " HOME=" << home.string() << " XDG_CACHE_HOME=" << (home / "cache").string()
      << " XDG_DATA_HOME=" << (home / "data").string() << " XDG_CONFIG_HOME=" << (home / "config").string()
      << " XDG_STATE_HOME=" << (home / "state").string() << " XDG_RUNTIME_DIR=" << (home / "run").string()
      << " VELMARIX_GAMES_DIR=" << (home / "games").string() << " NO_AT_BRIDGE=1";
  if (!options.own_session_bus) env << " DBUS_SESSION_BUS_ADDRESS=disabled:";
  env << " VELMARIX_HARDWARE_ACCELERATION=never";
  return env.str();
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  // Each single quote closes the quote, adds an escaped quote and opens a new one: it's becomes
  // 'it'\''s', which sh reads back as it's.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace velmarix::desktop::testing
