#pragma once
// How the in-window tests start the real client from sh: an env(1) prefix
// that clears the test's own environment and puts HOME, the XDG folders, the
// runtime folder and the games folder under `home`, with no accessibility
// bus and hardware acceleration off, so a run touches nothing of the
// machine's user and draws the same on every machine; and the single quotes
// that keep any text one word of sh (quotes in it included).
//
// By default the client has no session bus (so no keyring: tokens stay in
// memory). A run that keeps the session in a real keyring starts its own
// bus and keyring around the client and keeps the bus address it sets
// (`own_session_bus`). Programs of the test's own (a browser that follows
// the address it is given) come first on PATH from `bin`.

#include <filesystem>
#include <string>

namespace velmarix::desktop::testing {

struct ClientEnvOptions {
  // Keep DBUS_SESSION_BUS_ADDRESS as the run sets it instead of disabling it.
  bool own_session_bus = false;
  // A folder searched before /usr/bin and /bin (empty: none).
  std::filesystem::path bin;
};

std::string client_env(const std::filesystem::path& home, const ClientEnvOptions& options = {});

std::string quoted(const std::string& s);

}  // namespace velmarix::desktop::testing
