#pragma once
// The JSON-lines protocol of the headless driver: one JSON object per input
// line, one per output line.
//   {"id": 1, "cmd": "app_info", "args": {...}}  ->  {"id": 1, "ok": true, "value": ...}
//   {"id": 2, "cmd": "install", "bytes": [1, 2]}  (a raw-bytes payload)
//   {"pick": "/folder"} or {"pick": null}          scripts the next folder pick
//   {"link": "velmarix://game/x"}                   a link from the shell
//   {"second_instance": ["velmarix", "velmarix://game/x"]}
//   {"exit": true}                                  the last window closes
// A line that is not a JSON object, or that has none of these keys, is
// answered {"error": "...", "line": "<the line>"}; a call whose argument nests
// deeper than the argument limit is answered as the bridge refuses it (see
// app/call_text.hpp). Events go out as
// {"event": "installs-changed", "payload": null}; an address
// the client would open in the browser (the browser sign-in) goes out as
// {"opened_url": "http://..."}, so that a test can play the browser. Input is
// handled on the calling thread, which plays the event loop; answers and
// events are written from whichever thread produces them, one whole line at
// a time.
//
// Thread-safety: handle_line belongs to one thread; the writer is called
// under the output's mutex, so lines never interleave. Answers and events
// may come after the driver is gone (the handle's teardown still answers the
// calls it queued): they hold the output, not the driver, and the driver's
// destruction closes it, waiting for a line being written, so that nothing
// reaches the writer afterwards.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/headless_shell.hpp"
#include "platform/mutex.hpp"

namespace velmarix::app {

class JsonLines {
 public:
  using Writer = std::function<void(const std::string& line)>;

  // Sends the shell's events to `write` from now on.
  JsonLines(AppHandle& app, HeadlessShell& shell, Writer write);
  // Takes the shell's events back and closes the output.
  ~JsonLines();
  JsonLines(const JsonLines&) = delete;
  JsonLines& operator=(const JsonLines&) = delete;

  // Handles one input line; false once it asked to exit.
  bool handle_line(std::string_view line);
  // Waits until every call made so far has been answered; false on timeout.
  bool wait_settled(std::chrono::milliseconds limit);
  // Waits, at most `limit`, until a call has been answered (its line
  // written); false at once while no call was made.
  bool wait_first_answer(std::chrono::milliseconds limit);

 private:
  // What the answers and the shell's events write to; `mutex_` guards the
  // writer (empty once closed) and the counts of calls not yet answered and
  // answered.
  struct Output {
    void write(const nlohmann::ordered_json& line);
    platform::Mutex mutex;
    Writer writer GUARDED_BY(mutex);
    platform::CondVar settled;
    int pending GUARDED_BY(mutex) = 0;
    int answered GUARDED_BY(mutex) = 0;
  };

  // The error line for an input line the driver does not act on.
  void refuse(std::string_view reason, std::string_view line);

  AppHandle& app_;
  HeadlessShell& shell_;
  const std::shared_ptr<Output> output_ = std::make_shared<Output>();
};

}  // namespace velmarix::app
