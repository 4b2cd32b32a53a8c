#pragma once
// PageBridge: the shell's side of the command bridge, between the page's
// calls and the back end. A call that passed the sender check arrives with
// its command name and arguments: application commands go to the back end's
// dispatch (app::dispatch), module commands are tested against the
// permission table and the event module's four commands are served here;
// the page's event listeners live here, so that the back end's events reach
// the callbacks the page registered for them.
//
// Thread-safety: every member runs on the window's event-loop thread. The
// Reply of a call may be invoked from another thread (the run time answers
// slow commands there); the shell marshals it back before it reaches the
// page. Deliver is called on the event-loop thread.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/bridge.hpp"
#include "app/call_text.hpp"
#include "shell/permissions.hpp"

namespace velmarix::desktop {

class PageBridge {
 public:
  using Reply = std::function<void(app::Answer)>;
  // Hands {event, id, payload} to the page's callback `handler`.
  using Deliver = std::function<void(long long handler, const nlohmann::json& message)>;

  PageBridge(app::AppHandle& app, Deliver deliver, std::string window_label = "main");

  // `flaws`: what reading the call's text saw of its arguments
  // (app/call_text.hpp).
  void call(std::string_view command, nlohmann::json args, bool local, Reply reply,
            std::map<std::string, app::ArgumentFlaws, std::less<>> flaws = {});
  // A call as the page's message carries it, {"cmd": name, "args": {...}};
  // anything else is answered "invalid bridge message".
  void call_message(std::string_view text, bool local, Reply reply);

  // Sends an event to the page's listeners of that name.
  void emit(std::string_view event, const nlohmann::json& payload);

  // A new document has no listeners: the old page's callbacks are gone.
  void reset();

  std::size_t listener_count(std::string_view event) const;

 private:
  struct Listener {
    std::string event;
    long long handler;
  };
  bool event_command(std::string_view command, const nlohmann::json& args, bool payload_too_deep, Reply& reply);

  app::AppHandle& app_;
  Deliver deliver_;
  std::string window_label_;
  std::map<long long, Listener> listeners_;  // by event id
  long long next_event_id_ = 1;
};

}  // namespace velmarix::desktop
