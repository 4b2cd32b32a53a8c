/*
 * Drives the app over JSON lines. Each input line is a command, a scripted folder pick, a link, a
 * second start or an exit. Every output (an answer, a shell event, an opened URL or a refusal) is
 * written as one JSON line through the shared Output, which each callback captures by copy of
 * `output_`. A pending counter rises before dispatch and falls in each answer; wait_settled and
 * wait_first_answer wait on it.
 */
#include "app/json_lines.hpp"

#include "app/bridge.hpp"
#include "app/call_text.hpp"
#include "app/game_link.hpp"

namespace velmarix::app {

JsonLines::JsonLines(AppHandle& app, HeadlessShell& shell, Writer write) : app_(app), shell_(shell) {
  {
    platform::MutexLock lock(output_->mutex);
    output_->writer = std::move(write);
  }
  // The shell calls these without its lock, so a call under way may outlive
  // the driver: they hold the output, which stays whole.
  shell_.set_event_sink([output = output_](const ShellEvent& e) {
    nlohmann::ordered_json out;
    out["event"] = e.name;
    out["payload"] = e.payload;
    output->write(out);
  });
  shell_.set_url_hook([output = output_](const std::string& address, const Shell::NotOpened&) {
    nlohmann::ordered_json out;
    out["opened_url"] = address;
    output->write(out);
  });
}

// Detaching the sink and the hook stops new shell callbacks. Clearing the writer under the mutex
// makes an answer still in flight write nothing.
JsonLines::~JsonLines() {
  shell_.set_event_sink({});
  shell_.set_url_hook({});
  platform::MutexLock lock(output_->mutex);
  output_->writer = nullptr;
}

void JsonLines::Output::write(const nlohmann::ordered_json& line) {
  // Invalid UTF-8 in a string is replaced instead of throwing, so every record yields a line; the
  // text is built before the lock is taken.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  platform::MutexLock lock(mutex);
  if (writer) writer(text);
}

void JsonLines::refuse(std::string_view reason, std::string_view line) {
  nlohmann::ordered_json out;
  out["error"] = std::string(reason);
  out["line"] = std::string(line);
  output_->write(out);
}

bool JsonLines::handle_line(std::string_view line) {
  // A blank line is skipped and keeps the loop running; only an exit line returns false.
  if (line.empty()) return true;
  CallText text = read_call_text(line);
  nlohmann::json& in = text.value;
  if (!in.is_object()) {
    refuse("not a JSON object", line);
    return true;
  }
  if (in.contains("cmd")) {
    nlohmann::json id = in.value("id", nlohmann::json());
    Invocation inv;
    inv.command = in["cmd"].is_string() ? in["cmd"].get<std::string>() : "";
    if (in.contains("bytes") && in["bytes"].is_array()) {
      RawBytes raw;
      // An entry that is not an unsigned number becomes 0.
      for (const auto& b : in["bytes"]) raw.bytes.push_back(b.is_number_unsigned() ? b.get<std::uint8_t>() : 0);
      inv.payload = std::move(raw);
    } else if (auto args = in.find("args"); args != in.end()) {
      inv.payload = std::move(*args);
    }
    inv.flaws = std::move(text.flaws);
    {
      platform::MutexLock lock(output_->mutex);
      ++output_->pending;
    }
    inv.respond = [output = output_, id](Answer a) {
      // Ordered, so that records keep the order the back end wrote them in.
      nlohmann::ordered_json out;
      out["id"] = id;
      out["ok"] = a.ok;
      // The answer's JSON text is parsed again so that it nests as a value rather than as a
      // string.
      out["value"] = nlohmann::ordered_json::parse(a.json);
      output->write(out);
      platform::MutexLock lock(output->mutex);
      --output->pending;
      ++output->answered;
      output->settled.notify_all();
    };
    dispatch(app_, std::move(inv));
  } else if (in.contains("pick")) {
    if (in["pick"].is_string()) {
      shell_.push_pick(std::expected<std::filesystem::path, std::string>(in["pick"].get<std::string>()));
    } else {
      shell_.push_pick(std::nullopt);
    }
  } else if (in.contains("link")) {
    // A link line is wrapped in a one-element list and goes through the new-URL path, including
    // its URL check.
    on_new_url(app_, nlohmann::json::array({in["link"]}).dump());
  } else if (in.contains("second_instance")) {
    if (!in["second_instance"].is_array()) {
      refuse("second_instance is not a list", line);
      return true;
    }
    std::vector<std::string> args;
    // A non-string entry becomes an empty string, so the argument count still decides whether this
    // is a link hand-over.
    for (const auto& a : in["second_instance"]) args.push_back(a.is_string() ? a.get<std::string>() : "");
    on_second_instance(app_, args, ".");
  } else if (in.contains("exit")) {
    return false;
  } else {
    // A test that sent a line for nothing would otherwise wait for an
    // answer that never comes.
    refuse("no known key (cmd, pick, link, second_instance, exit)", line);
  }
  return true;
}

// True once every dispatched command has answered; false on timeout.
bool JsonLines::wait_settled(std::chrono::milliseconds limit) {
  Output& output = *output_;
  platform::MutexLock lock(output.mutex);
  return output.settled.wait_for(output.mutex, limit,
                                 [&output]() REQUIRES(output.mutex) { return output.pending == 0; });
}

bool JsonLines::wait_first_answer(std::chrono::milliseconds limit) {
  Output& output = *output_;
  platform::MutexLock lock(output.mutex);
  // The wait also ends when nothing is pending. The result is true whenever any answer has
  // arrived, even after a timeout.
  output.settled.wait_for(output.mutex, limit,
                          [&output]() REQUIRES(output.mutex) { return output.answered > 0 || output.pending == 0; });
  return output.answered > 0;
}

}  // namespace velmarix::app
