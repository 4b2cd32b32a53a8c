#pragma once
// What the window lets its web view do: stay on the embedded origin. A
// navigation inside "velmarix-app://localhost" proceeds; any other target
// (another site, a file dropped on the window, about:blank, a data: address)
// is refused, and a web address the user asked for by a click goes to the
// browser instead. A new window is never opened. And only the main frame of
// the embedded origin may call the back end: the bridge's message carries no
// sender, so the shell checks the origin of the main frame's document.
// Pure; any thread.

#include <string>
#include <string_view>

namespace velmarix::desktop {

inline constexpr std::string_view kAppScheme = "velmarix-app";
inline constexpr std::string_view kAppOrigin = "velmarix-app://localhost";
inline constexpr std::string_view kStartAddress = "velmarix-app://localhost/index.html";

enum class NavigationKind { Navigation, NewWindow };
enum class NavigationDecision { Allow, OpenInBrowser, Refuse };

NavigationDecision decide_navigation(std::string_view uri, NavigationKind kind, bool user_gesture);

// Whether `uri` belongs to the embedded origin.
bool is_app_address(std::string_view uri);

// Whether a bridge message may be answered, given the address of the main
// frame's document at the time the message arrives.
bool sender_allowed(std::string_view main_frame_uri);

}  // namespace velmarix::desktop
