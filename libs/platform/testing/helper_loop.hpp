#pragma once
// The shell loop that keeps a test's helper process (a "game" that plays on,
// a child that leaves its session) alive until the test writes `stop`. For
// tests only.
//
// The loop also ends once the folder holding `stop` is gone or the test's own
// process has ended: a test that stops early (a failed assertion, a case the
// machine refuses, a crash) then leaves nothing running. A helper left behind
// would also keep the test's output open, and CTest waits for that to close
// until the test's time limit.

#include <filesystem>
#include <string>

namespace velmarix::platform::testing {

std::string until_stopped(const std::filesystem::path& stop);

}  // namespace velmarix::platform::testing
