/*
 * Serves one window's bridge calls. call_message parses the text. call asks check_call for a
 * verdict and then dispatches to the back end, serves an event command here, or answers with a
 * refusal. Listeners are kept in listeners_ under ids the bridge hands out, and emit reaches them
 * through deliver_. Each case of the switch in call answers once, unless it passes the reply on to
 * the back end.
 */
#include "shell/page_bridge.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace velmarix::desktop {
namespace {

// The text is JSON-encoded, so the answer's json field holds a quoted string such as "invalid
// bridge message".
app::Answer failure(std::string text) { return {false, nlohmann::json(std::move(text)).dump()}; }

// Event names as the page may use them: letters, digits, '-', '/', ':', '_'.
bool valid_event_name(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const auto& name = value.get_ref<const std::string&>();
  // An empty name fails. The unsigned char parameter keeps std::isalnum defined for bytes above
  // 127.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

bool is_application_command(std::string_view command) {
  const auto& names = app::command_names();
  return std::find(names.begin(), names.end(), command) != names.end();
}

}  // namespace

PageBridge::PageBridge(app::AppHandle& app, Deliver deliver, std::string window_label)
    : app_(app), deliver_(std::move(deliver)), window_label_(std::move(window_label)) {}

void PageBridge::call_message(std::string_view text, bool local, Reply reply) {
  app::CallText call = app::read_call_text(text);
  nlohmann::json& message = call.value;
  // The text must be a JSON object whose cmd is a string. A missing args becomes an empty object,
  // and any other args value is passed on as it is.
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply(failure("invalid bridge message"));
    return;
  }
  nlohmann::json args = nlohmann::json::object();
  if (auto it = message.find("args"); it != message.end()) args = std::move(*it);
  this->call(message["cmd"].get<std::string>(), std::move(args), local, std::move(reply), std::move(call.flaws));
}

void PageBridge::call(std::string_view command, nlohmann::json args, bool local, Reply reply,
                      std::map<std::string, app::ArgumentFlaws, std::less<>> flaws) {
  bool application = is_application_command(command);
  CallVerdict verdict =
      check_call(permission_table(), permission_catalogue(), command, Caller{window_label_, local}, application);
  switch (verdict) {
    case CallVerdict::Application: {
      app::Invocation inv;
      inv.command = std::string(command);
      // A non-object args is replaced by an empty object before dispatch.
      inv.payload = args.is_object() ? std::move(args) : nlohmann::json::object();
      inv.respond = std::move(reply);
      inv.flaws = std::move(flaws);
      app::dispatch(app_, std::move(inv));
      return;
    }
    case CallVerdict::Allowed: {
      auto payload = flaws.find("payload");
      // Only a flaw recorded under payload matters here. event_command returns false for any
      // command other than its four, and then the not-found answer follows.
      if (event_command(command, args, payload != flaws.end() && payload->second.too_deep, reply)) return;
      // Allowed by the table, but this shell has no such command.
      reply(failure(refusal_text(CallVerdict::NotFound, command)));
      return;
    }
    case CallVerdict::NotAllowed:
    case CallVerdict::NotFound:
      reply(failure(refusal_text(verdict, command)));
      return;
  }
}

bool PageBridge::event_command(std::string_view command, const nlohmann::json& args, bool payload_too_deep,
                               Reply& reply) {
  auto bad_args = [&](std::string_view what, std::string_view reason = {}) {
    reply(failure(app::invalid_args_text(command, what, reason)));
  };
  if (command == "plugin:event|listen") {
    if (!args.is_object() || !valid_event_name(args.value("event", nlohmann::json()))) {
      bad_args("event");
      return true;
    }
    auto handler = args.value("handler", nlohmann::json());
    if (!handler.is_number_integer()) {
      bad_args("handler");
      return true;
    }
    // Ids start at 1 and only grow. reset does not rewind the counter, so an id held by an old
    // document never names a new listener.
    long long id = next_event_id_++;
    listeners_[id] = Listener{args["event"].get<std::string>(), handler.get<long long>()};
    reply({true, nlohmann::json(id).dump()});
    return true;
  }
  if (command == "plugin:event|unlisten") {
    auto id = args.is_object() ? args.value("eventId", nlohmann::json()) : nlohmann::json();
    if (!id.is_number_integer()) {
      bad_args("eventId");
      return true;
    }
    // An unknown or already removed id still gets a success answer, and the event name in the args
    // is not looked at.
    listeners_.erase(id.get<long long>());
    reply({true, "null"});
    return true;
  }
  // emit_to is served like emit: delivery goes by event name alone, to this bridge's listeners.
  if (command == "plugin:event|emit" || command == "plugin:event|emit_to") {
    if (!args.is_object() || !valid_event_name(args.value("event", nlohmann::json()))) {
      bad_args("event");
      return true;
    }
    // Cut out while the message was read: refused, not sent on as null.
    if (payload_too_deep) {
      bad_args("payload", app::ArgumentFlaws::kTooDeep);
      return true;
    }
    // A missing payload is delivered as null.
    emit(args["event"].get<std::string>(), args.value("payload", nlohmann::json()));
    reply({true, "null"});
    return true;
  }
  return false;
}

void PageBridge::emit(std::string_view event, const nlohmann::json& payload) {
  // A callback may unlisten (or the page reload) while we deliver.
  std::vector<std::pair<long long, long long>> targets;
  // std::map iteration is in ascending id order, so listeners receive an event in the order they
  // registered.
  for (const auto& [id, listener] : listeners_) {
    if (listener.event == event) targets.emplace_back(id, listener.handler);
  }
  for (const auto& [id, handler] : targets) {
    deliver_(handler, nlohmann::json{{"event", std::string(event)}, {"id", id}, {"payload", payload}});
  }
}

void PageBridge::reset() { listeners_.clear(); }

std::size_t PageBridge::listener_count(std::string_view event) const {
  return std::count_if(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.second.event == event; });
}

}  // namespace velmarix::desktop
