#pragma once
// The scripts the window injects at document start into the main frame of
// the embedded origin. The page's world gets `window.__VELMARIX_IPC__`
// (invoke, transformCallback, unregisterCallback), which talks only through
// DOM events on its own window; a relay in an isolated script world, which
// page code cannot reach, carries those calls to the message handler and the
// answers back. So neither the page's own frames nor any other frame sees the
// message handler itself.

#include <string_view>

namespace velmarix::desktop {

inline constexpr std::string_view kBridgeWorld = "velmarix-bridge";
inline constexpr std::string_view kBridgeHandler = "velmarix";

// Runs in the page's world.
std::string_view page_bridge_script();
// Runs in kBridgeWorld.
std::string_view relay_script();
// The body, run in kBridgeWorld with the argument `detail` (JSON text of
// {handler, message}), that hands an event to the page's callback.
std::string_view deliver_event_body();

}  // namespace velmarix::desktop
