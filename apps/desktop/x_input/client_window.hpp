#pragma once
// The client's window on an X display where it runs alone (Xvfb in the
// in-window tests and benchmarks): the largest window mapped under the root,
// or 0 when none is.

#include <X11/Xlib.h>

namespace velmarix::desktop {

inline Window client_window(Display* display) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr, best = 0;
  unsigned count = 0;
  long best_area = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, children[i], &a) == 0 || a.map_state != IsViewable) continue;
    if (long area = static_cast<long>(a.width) * a.height; area > best_area) best_area = area, best = children[i];
  }
  if (children) XFree(children);
  return best;
}

}  // namespace velmarix::desktop
