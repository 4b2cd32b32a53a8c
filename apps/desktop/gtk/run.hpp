#pragma once
// The application entry: builds the embedded context, the window and the
// back end (app::setup), and runs the GTK event loop until the window closes.

#include <string_view>

namespace velmarix::desktop {

// `version`: the client's version (app_info, the self-update's comparison,
// the user agent). Returns the process's exit status.
int run(int argc, char** argv, std::string_view version);

}  // namespace velmarix::desktop
