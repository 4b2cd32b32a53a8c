#pragma once
// The application entry: builds the embedded context, the window and the
// back end (app::setup), and runs the GTK event loop until the window closes.

namespace velmarix::desktop {

// Returns the process's exit status.
int run(int argc, char** argv);

}  // namespace velmarix::desktop
