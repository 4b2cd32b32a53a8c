#pragma once
// The in-window self-test (development builds only, `--self-test DIR`): once
// the page has loaded, a script in the page's own world drives the bridge as
// the interface does (app_info, the install list, an event round trip, a
// refused module command, a cross-origin frame that tries every road to the
// back end, optionally a game link handed over by a second start), then the
// window is captured. DIR receives report.json ({ok, checks}) and window.png.
//
// With `--self-test-update` the page also asks for an update check, and when
// an update is ready, writes what it found to DIR/restart.json and asks for
// the restart into it. The new client starts with the same arguments and runs
// the checks again: its own check finds nothing newer, so it reports.
//
// With `--self-test-script FILE` the page then runs FILE's text as the body of
// an async function in its own world, the way a user would drive the
// interface (clicks, typing, waiting for what the page shows); the script
// answers the JSON text of more named checks ({name: {ok, detail}}), which
// join the report.
//
// Runs on the event-loop thread.

#include <filesystem>
#include <functional>

#include "gtk/main_window.hpp"

namespace velmarix::desktop {

struct SelfTestOptions {
  std::filesystem::path out_dir;
  std::string expected_version;
  // Also wait for a "deep-link" event with this slug (from a second start).
  std::string expect_link_slug;
  // Also check for a client update, and restart into one that is ready.
  bool update = false;
  // Also run this script after the checks (empty: none).
  std::filesystem::path script;
};

// Serves the cross-origin probe frame; call before the page loads.
void prepare_self_test(MainWindow& window);

// Runs the checks; `done` gets the exit status (0 when every check passed).
void run_self_test(MainWindow& window, SelfTestOptions options, std::function<void(int)> done);

}  // namespace velmarix::desktop
