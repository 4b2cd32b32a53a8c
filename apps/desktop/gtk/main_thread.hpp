#pragma once
// Running work on the GTK event-loop thread. Every GTK and WebKit call must
// happen there; back-end threads (the run time, the download worker, the
// sign-in thread) hand their work over with run_on_main. Work posted from one
// thread runs in the order it was posted.

#include <functional>

namespace velmarix::desktop {

// Runs `work` on the event-loop thread: at once when called there, else soon.
void run_on_main(std::function<void()> work);

}  // namespace velmarix::desktop
