#pragma once
// The two programs of an end-to-end run, each started as its own process on
// fresh folders: the local service on ports the system picks
// (ServiceProcess), and the client's headless driver speaking the JSON-lines
// protocol of app/json_lines.hpp as the window's page does (DriverProcess).
// Waits are on what the programs print (answers, events, the service's
// start line and request log), each with a generous limit; nothing sleeps to
// synchronise.
//
// Thread-safety: each object belongs to the test's thread; the output they
// read is collected by their ChildProcess, which guards itself.

#include <signal.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.hpp"

namespace velmarix::e2e {

using namespace std::chrono_literals;
using nlohmann::json;

// Each wait ends at its event; these limits only end one that never comes,
// on a machine whose two cores are shared with parallel builds (within the
// half hour a test is given).
inline constexpr std::chrono::milliseconds kStartLimit = 300s;
inline constexpr std::chrono::milliseconds kCallLimit = 300s;
inline constexpr std::chrono::milliseconds kJobLimit = 600s;

class ServiceProcess {
 public:
  struct Options {
    std::filesystem::path exe;
    std::filesystem::path data_dir;
    std::vector<std::string> extra_args;
    std::chrono::milliseconds start_limit = kStartLimit;
  };
  // Starts the service with its request log and waits for its addresses.
  static std::expected<std::unique_ptr<ServiceProcess>, std::string> start(Options options);

  const std::string& api_base() const { return api_base_; }
  const std::string& web_base() const { return web_base_; }
  // "METHOD /path" of every request logged at or after position `from` of
  // the output; the position to read on from is line_count().
  std::vector<std::string> requests(std::size_t from = 0) const;
  std::size_t line_count() const { return child_->line_count(); }
  // Waits until a request line matching `match` appears at or after `from`.
  bool wait_request(const std::function<bool(const std::string&)>& match, std::size_t from,
                    std::chrono::milliseconds limit = kCallLimit) const;
  // Stops the service (SIGTERM) and waits for it.
  void stop() { child_->terminate(); }
  // Holds the service still (SIGSTOP) and lets it go on (SIGCONT): a request
  // sent meanwhile waits, unanswered, in its socket.
  void pause() { ::kill(child_->pid(), SIGSTOP); }
  void resume() { ::kill(child_->pid(), SIGCONT); }
  std::string diagnostics() const;

 private:
  std::unique_ptr<ChildProcess> child_;
  std::string api_base_;
  std::string web_base_;
};

struct Reply {
  bool ok = false;
  json value;
  bool answered = false;  // false when the time ran out
};

std::ostream& operator<<(std::ostream& out, const Reply& reply);

class DriverProcess {
 public:
  struct Options {
    std::filesystem::path exe;
    std::string api_base;
    std::string web_base;
    std::filesystem::path home;  // HOME and the XDG folders of the client, state folder under it
    std::vector<std::string> extra_args;
    std::vector<std::pair<std::string, std::string>> env;
    // The desktop keyring (the session bus's Secret Service) keeps the
    // tokens, as in the window, instead of the driver's memory.
    bool vault_tokens = false;
  };
  static std::expected<std::unique_ptr<DriverProcess>, std::string> start(Options options);

  // One command as the page sends it, waiting for its answer.
  Reply call(const std::string& command, const json& args = json::object(),
             std::chrono::milliseconds limit = kCallLimit);
  // A line of another kind ({"pick": ...}, {"link": ...}).
  void send(const json& line);

  // The payloads of the events of that name so far.
  std::vector<json> events(const std::string& name) const;
  // Waits for an event of that name, after the first `skip` of them, that
  // `match` accepts (any when empty).
  std::optional<json> wait_event(const std::string& name, std::size_t skip,
                                 const std::function<bool(const json&)>& match = {},
                                 std::chrono::milliseconds limit = kJobLimit) const;
  // The addresses the client asked the shell to open in a browser.
  std::optional<std::string> wait_opened_url(std::size_t skip, std::chrono::milliseconds limit = kCallLimit) const;

  // Reads the install list until `match` accepts it, waiting for an
  // "installs-changed" event between two reads; the last list read.
  std::expected<json, json> wait_installs(const std::function<bool(const json&)>& match,
                                          std::chrono::milliseconds limit = kJobLimit);
  // A job command (update, repair, verify, uninstall): a "busy" refusal
  // while the worker ends its last job is retried after the next change.
  Reply call_when_idle(const std::string& command, const json& args, std::chrono::milliseconds limit = kJobLimit);

  // Ends the driver as the window's closing does; its exit status.
  std::optional<int> exit();
  // Ends the driver at once (SIGKILL), as a crash or a power cut would; its
  // exit status.
  std::optional<int> kill();
  // Waits for the driver to end by itself; its exit status, none while it
  // still runs after `limit`.
  std::optional<int> wait_end(std::chrono::milliseconds limit = kJobLimit);
  const std::filesystem::path& state_dir() const { return state_dir_; }
  std::string diagnostics() const;

 private:
  std::vector<json> json_lines(std::size_t from = 0) const;

  std::unique_ptr<ChildProcess> child_;
  std::filesystem::path state_dir_;
  int next_id_ = 1;
};

// The entry of the install list for a game, or null.
json install_entry(const json& list, const std::string& game_id);
std::string entry_status(const json& list, const std::string& game_id);

}  // namespace velmarix::e2e
