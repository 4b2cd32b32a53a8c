#pragma once
// Writes a program (a shell script, mostly) that a test or what it starts runs
// right away. For tests only.
//
// A plain std::ofstream leaves the file open for writing without O_CLOEXEC
// while it writes: a process that another thread forks meanwhile (a helper
// starting the service, a display, a bus) keeps that descriptor across its
// exec for as long as it lives, and exec of a file open for writing anywhere
// fails with ETXTBSY ("Text file busy"). Here the descriptor is close-on-exec
// and the file is written under a temporary name and renamed into place, so
// a program already at `path` (perhaps running) is replaced, not rewritten.
// A failure is a test failure (gtest), with the reason.

#include <filesystem>
#include <string_view>

namespace velmarix::platform::testing {

void write_program(const std::filesystem::path& path, std::string_view text,
                   std::filesystem::perms perms = std::filesystem::perms::owner_all);

}  // namespace velmarix::platform::testing
