#pragma once
// How the in-window tests start the real client from sh: an env(1) prefix
// that clears the test's own environment and puts HOME, the XDG folders, the
// runtime folder and the games folder under `home`, with no accessibility
// bus, no session bus and hardware acceleration off, so a run touches nothing
// of the machine's user and draws the same on every machine; and the single
// quotes that keep a path one word.

#include <filesystem>
#include <string>

namespace velmarix::desktop::testing {

std::string client_env(const std::filesystem::path& home);

std::string quoted(const std::string& s);

}  // namespace velmarix::desktop::testing
