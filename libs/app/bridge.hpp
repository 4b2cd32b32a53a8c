#pragma once
// The command bridge: every call of the web interface arrives here as an
// Invocation (a command name, the arguments, and a responder that answers it
// once). invoke_handler knows the 33 commands: it runs the quick ones at once
// on the calling thread (the event-loop thread) and hands the slow ones to
// the run time, whose task decodes, runs the body on the blocking pool and
// answers. `access_token` is both: a cached token that serves as it is
// answers at once, any other call goes straight to the blocking pool. A name
// it does not know is left to the shell, which answers
// "Command {} not found".
//
// Answers: a success is the result as compact JSON text ("null" when there is
// none); a command's own failure is its UiError as a JSON object; a failure
// of the bridge (an argument missing or of the wrong type, state not
// registered) is a JSON string with the message.
//
// Thread-safety: invoke_handler keeps no state; the shell calls it on the
// event-loop thread, one call at a time. Responders may be called from any
// thread.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"

namespace velmarix::app {

struct Answer {
  bool ok = true;
  std::string json;  // compact JSON text of the value or the error value
  bool operator==(const Answer&) const = default;
};

using Responder = std::function<void(Answer)>;

// A payload of raw bytes instead of a JSON object of arguments.
struct RawBytes {
  std::vector<std::uint8_t> bytes;
};

// What reading the call's text saw of one argument that its value no longer
// shows (app/call_text.hpp): the argument rules refuse such an argument when
// a command reads it, and ignore it otherwise, like any key no command names.
struct ArgumentFlaws {
  // Nested deeper than kMaxArgumentDepth: cut out of the payload.
  bool too_deep = false;
  // The reason every refusal of such an argument gives.
  static constexpr std::string_view kTooDeep = "recursion limit exceeded";
  // Keys the argument's own object named more than once, in the order they
  // repeated (the value keeps the last).
  std::vector<std::string> repeated_keys;
};

// The bridge's refusal of one argument of a command: "invalid args `{key}`
// for command `{command}`", followed by ": {reason}" when there is one.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason = {});

struct Invocation {
  std::string command;
  std::variant<nlohmann::json, RawBytes> payload = nlohmann::json::object();
  Responder respond;
  // By argument key; empty for a call that never was text.
  std::map<std::string, ArgumentFlaws, std::less<>> flaws;
};

inline constexpr std::size_t kCommandCount = 33;

// True when the name is one of the commands: the call has then been answered
// or handed to a task that will answer it. False otherwise, without
// answering.
bool invoke_handler(AppHandle& app, Invocation invocation);

// What the shell does with a call: the handler, and for a name it did not
// handle the answer "Command {} not found".
void dispatch(AppHandle& app, Invocation invocation);

// The names, in the order of the command table.
const std::vector<std::string_view>& command_names();

}  // namespace velmarix::app
