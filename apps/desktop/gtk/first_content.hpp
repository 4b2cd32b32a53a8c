#pragma once
// Watches a window for its first content: polls a few pixels of the window
// (about every 5 ms) until one of them is no longer the window's background
// colour, then reports the time (steady clock) at which it saw that. The
// start-up benchmark uses it, in the client (development builds,
// --report-first-content FILE) and in its bare reference window alike.
//
// Runs on the event-loop thread.

#include <chrono>
#include <functional>

#include <gtk/gtk.h>

namespace velmarix::desktop {

void watch_first_content(GtkWidget* window, unsigned background_rgb,
                         std::function<void(std::chrono::steady_clock::time_point)> seen);

}  // namespace velmarix::desktop
