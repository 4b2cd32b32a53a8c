// velmarix-x-input: a user's keyboard and mouse for the in-window tests. The
// page of a client under test asks for input by opening an address, which the
// test's own xdg-open hands to this program:
//
//   velmarix-x-input http://x-input.invalid/STEP/STEP/...
//
// Each step is sent at once, in order, as real X events (XTest) to the
// client's window, the largest window mapped on the display:
//   key=NAME    presses and releases the key of that keysym (Down, Tab, a);
//               keys joined by "+" are pressed in turn and released in
//               reverse, as modifiers are held (Shift_L+Tab)
//   type=TEXT   presses and releases the key of each letter of TEXT (letters
//               and digits only: one key each on any keyboard map)
//   click=X,Y   moves the pointer to the page's point (X, Y) and clicks there
//               with the first button
// The window is given the input focus first, unless it has it. Nothing is
// waited for between steps: what the page makes of them, in what order, is the test's question.
// Exit status 0 when every step was sent, 1 when the display or the window
// could not be found, 2 for a step it cannot read.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "x_input/client_window.hpp"

namespace {

using velmarix::desktop::client_window;

std::vector<std::string> steps_of(std::string_view address) {
  constexpr std::string_view kHost = "://x-input.invalid/";
  std::vector<std::string> steps;
  const auto at = address.find(kHost);
  if (at == std::string_view::npos) return steps;
  std::string_view rest = address.substr(at + kHost.size());
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    if (slash != 0) steps.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return steps;
}

bool press(Display* display, std::string_view keys) {
  std::vector<KeyCode> codes;
  for (;;) {
    const auto plus = keys.find('+', 1);
    const std::string keysym(keys.substr(0, plus));
    const KeySym sym = XStringToKeysym(keysym.c_str());
    if (sym == NoSymbol) return false;
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return false;
    codes.push_back(code);
    if (plus == std::string_view::npos) break;
    keys.remove_prefix(plus + 1);
  }
  for (const KeyCode code : codes) XTestFakeKeyEvent(display, code, True, 0);
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) XTestFakeKeyEvent(display, *code, False, 0);
  return true;
}

bool click(Display* display, Window window, const std::string& point) {
  int x = 0, y = 0;
  if (std::sscanf(point.c_str(), "%d,%d", &x, &y) != 2) return false;
  int root_x = 0, root_y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
  XTestFakeMotionEvent(display, -1, root_x, root_y, 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XTestFakeButtonEvent(display, 1, False, 0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::vector<std::string> steps = steps_of(argv[1]);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  const Window window = client_window(display);
  if (window == 0) return 1;
  // Keys sent right after the window takes the focus are lost: the focus is
  // given once, and the window given time to take it.
  Window focused = 0;
  int revert = 0;
  XGetInputFocus(display, &focused, &revert);
  if (focused != window) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  int status = 0;
  for (const auto& step : steps) {
    const auto equals = step.find('=');
    const std::string verb = step.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : step.substr(equals + 1);
    bool ok = false;
    if (verb == "key") {
      ok = press(display, value);
    } else if (verb == "type") {
      ok = !value.empty();
      for (char c : value) ok = ok && std::isalnum(static_cast<unsigned char>(c)) && press(display, std::string(1, c));
    } else if (verb == "click") {
      ok = click(display, window, value);
    }
    if (!ok) {
      status = 2;
      break;
    }
  }
  XSync(display, False);
  XCloseDisplay(display);
  return status;
}
