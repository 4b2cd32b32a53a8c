#pragma once
// The ways a fixture game (a shell script) can end, and what the end of its
// play session must record for each: a clean exit, an exit code that is not
// zero, and a crash by signal (recorded as the negative signal number). Both
// the session monitor's tests and the launch tests through the download
// manager run the one table, so the two cannot drift apart.

namespace velmarix::telemetry::testing {

struct GameEnding {
  const char* body;    // the script's body after its #! line
  int exit_code;       // the play.session_ended exit_code
  const char* reason;  // its end_reason
  bool crashed;        // whether the player is told the game closed unexpectedly
};

inline constexpr GameEnding kGameEndings[] = {
    {"exit 0", 0, "exit", false},
    {"exit 3", 3, "crash", true},
    {"kill -SEGV $$", -11, "crash", true},
};

}  // namespace velmarix::telemetry::testing
