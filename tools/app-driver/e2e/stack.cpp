/*
 * Starts the local service and the client's headless driver as child processes and turns what each
 * prints into answers for the tests. ServiceProcess::start reads the service's addresses from its
 * start line, and its request log is then read back from that same output. DriverProcess writes
 * one JSON command per line and finds the answer carrying the same id. Events, opened addresses
 * and install lists are likewise found by waiting on the driver's output lines. The last two
 * functions read one game's entry out of an install list as the driver answers it.
 */
#include "stack.hpp"

#include <csignal>
#include <ostream>
#include <regex>

namespace velmarix::e2e {
namespace {

// Marks the service's request log lines; requests() keeps only these, and diagnostics() drops
// them.
constexpr std::string_view kRequestPrefix = "velmarix-local-service: request ";

// Parses without throwing; a line that is not JSON, or is JSON but not an object, gives nullopt,
// so it can never be taken for an answer or an event.
std::optional<json> parse_line(const std::string& line) {
  json j = json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Reply& reply) {
  if (!reply.answered) return out << "(no answer)";
  return out << (reply.ok ? "ok " : "failed ") << reply.value.dump();
}

// Port 0 lets the system pick both ports, which are known only from the start line. The stderr
// file sits beside the data folder, e.g. data dir /tmp/r/svc gives /tmp/r/svc-stderr.txt.
std::expected<std::unique_ptr<ServiceProcess>, std::string> ServiceProcess::start(Options options) {
  ChildOptions child;
  child.argv = {options.exe.string(), "--data-dir", options.data_dir.string(), "--api-port", "0",
                "--web-port",         "0",          "--log-requests"};
  child.argv.insert(child.argv.end(), options.extra_args.begin(), options.extra_args.end());
  std::filesystem::create_directories(options.data_dir);
  child.stderr_file = options.data_dir.parent_path() / (options.data_dir.filename().string() + "-stderr.txt");
  auto started = ChildProcess::start(std::move(child));
  if (!started) return std::unexpected(started.error());
  std::unique_ptr<ServiceProcess> service(new ServiceProcess());
  service->child_ = std::move(*started);
  static const std::regex addresses(R"(API on (http://\S+), web on (http://\S+)$)");
  auto line = service->child_->wait_line([](const std::string& l) { return l.find("API on ") != std::string::npos; },
                                         options.start_limit);
  std::smatch m;
  if (!line || !std::regex_search(line->second, m, addresses)) {
    return std::unexpected("the local service did not start: " + service->diagnostics());
  }
  service->api_base_ = m[1];
  service->web_base_ = m[2];
  return service;
}

// `from` indexes every line of the output, not only request lines, and the log prefix is cut from
// each result.
std::vector<std::string> ServiceProcess::requests(std::size_t from) const {
  std::vector<std::string> out;
  auto lines = child_->lines();
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].starts_with(kRequestPrefix)) out.push_back(lines[i].substr(kRequestPrefix.size()));
  }
  return out;
}

// Passing `from` to wait_line keeps request lines logged before it from satisfying the wait.
bool ServiceProcess::wait_request(const std::function<bool(const std::string&)>& match, std::size_t from,
                                  std::chrono::milliseconds limit) const {
  return child_
      ->wait_line(
          [&](const std::string& l) { return l.starts_with(kRequestPrefix) && match(l.substr(kRequestPrefix.size())); },
          limit, from)
      .has_value();
}

std::string ServiceProcess::diagnostics() const {
  std::string out = "service output:\n";
  for (const auto& l : child_->lines()) {
    if (!l.starts_with(kRequestPrefix)) out += l + "\n";
  }
  return out + "service errors:\n" + child_->stderr_text();
}

// The state folder is placed under `home`, so each driver's state and its HOME live in one folder.
std::expected<std::unique_ptr<DriverProcess>, std::string> DriverProcess::start(Options options) {
  std::unique_ptr<DriverProcess> driver(new DriverProcess());
  driver->state_dir_ = options.home / "state";
  std::filesystem::create_directories(options.home);
  ChildOptions child;
  child.argv = {
      options.exe.string(),        "--api-url",      options.api_base, "--web-url", options.web_base, "--state-dir",
      driver->state_dir_.string(), "--no-background"};
  if (!options.vault_tokens) child.argv.push_back("--memory-tokens");
  child.argv.insert(child.argv.end(), options.extra_args.begin(), options.extra_args.end());
  // Nothing of the client reaches the user's own folders.
  child.env = {{"HOME", options.home.string()},
               {"XDG_DATA_HOME", (options.home / "data").string()},
               {"XDG_CONFIG_HOME", (options.home / "config").string()},
               {"XDG_CACHE_HOME", (options.home / "cache").string()},
               {"XDG_STATE_HOME", (options.home / "xdg-state").string()}};
  child.env.insert(child.env.end(), options.env.begin(), options.env.end());
  child.stderr_file = options.home / "driver-stderr.txt";
  auto started = ChildProcess::start(std::move(child));
  if (!started) return std::unexpected(started.error());
  driver->child_ = std::move(*started);
  return driver;
}

// The line count is taken before sending, so an answer printed quickly is still found. Because ids
// rise from 1 with each call, an answer to an earlier call never matches.
Reply DriverProcess::call(const std::string& command, const json& args, std::chrono::milliseconds limit) {
  const int id = next_id_++;
  const std::size_t from = child_->line_count();
  send(json{{"id", id}, {"cmd", command}, {"args", args}});
  auto line = child_->wait_line(
      [id](const std::string& l) {
    auto j = parse_line(l);
    return j && j->contains("id") && (*j)["id"] == id;
      },
      limit, from);
  Reply reply;
  if (!line) return reply;
  // An answer without "ok" counts as a failure, and one without "value" carries null.
  json j = json::parse(line->second);
  reply.answered = true;
  reply.ok = j.value("ok", false);
  reply.value = j.value("value", json());
  return reply;
}

void DriverProcess::send(const json& line) { child_->write_line(line.dump()); }

std::vector<json> DriverProcess::json_lines(std::size_t from) const {
  std::vector<json> out;
  auto lines = child_->lines();
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (auto j = parse_line(lines[i])) out.push_back(std::move(*j));
  }
  return out;
}

// Scans the whole output on each call, so the count includes events from before any earlier wait.
std::vector<json> DriverProcess::events(const std::string& name) const {
  std::vector<json> out;
  for (auto& j : json_lines()) {
    if (j.value("event", "") == name) out.push_back(j["payload"]);
  }
  return out;
}

// `skip` counts events of this name whether or not `match` would accept them. For example, skip 1
// passes over the first "session-changed" event and returns the payload of the next one.
std::optional<json> DriverProcess::wait_event(const std::string& name, std::size_t skip,
                                              const std::function<bool(const json&)>& match,
                                              std::chrono::milliseconds limit) const {
  std::size_t seen = 0;
  std::optional<json> found;
  child_->wait_line(
      [&](const std::string& l) {
    auto j = parse_line(l);
    if (!j || j->value("event", "") != name) return false;
    if (seen++ < skip) return false;
    if (match && !match((*j)["payload"])) return false;
    found = (*j)["payload"];
    return true;
      },
      limit);
  return found;
}

// Counts only lines that hold "opened_url", so skip 1 returns the second address the client
// opened.
std::optional<std::string> DriverProcess::wait_opened_url(std::size_t skip, std::chrono::milliseconds limit) const {
  std::size_t seen = 0;
  auto line = child_->wait_line(
      [&](const std::string& l) {
    auto j = parse_line(l);
    return j && j->contains("opened_url") && seen++ >= skip;
      },
      limit);
  if (!line) return std::nullopt;
  return json::parse(line->second)["opened_url"].get<std::string>();
}

// A failed read returns {"installs": value} as its error. Running out of time returns the last
// list read as the error.
std::expected<json, json> DriverProcess::wait_installs(const std::function<bool(const json&)>& match,
                                                       std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  json list;
  for (;;) {
    // Counted before the read: a change after it is an event after these.
    const std::size_t changes = events("installs-changed").size();
    Reply r = call("installs");
    if (!r.answered || !r.ok) return std::unexpected(json{{"installs", r.value}});
    list = r.value;
    if (match(list)) return list;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms || !wait_event("installs-changed", changes, {}, left)) return std::unexpected(list);
  }
}

// Retries only a failure whose value is an object with code "busy"; any other answer, success or
// failure, is returned at once.
Reply DriverProcess::call_when_idle(const std::string& command, const json& args, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::size_t changes = events("installs-changed").size();
    Reply r = call(command, args);
    if (r.ok || !r.value.is_object() || r.value.value("code", "") != "busy") return r;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms || !wait_event("installs-changed", changes, {}, left)) return r;
  }
}

// Closing stdin after the exit line also ends the driver's read loop. The exit status comes back
// only if the driver ends within kCallLimit.
std::optional<int> DriverProcess::exit() {
  send(json{{"exit", true}});
  child_->close_stdin();
  return child_->wait_exit(kCallLimit);
}

std::optional<int> DriverProcess::wait_end(std::chrono::milliseconds limit) { return child_->wait_exit(limit); }

std::optional<int> DriverProcess::kill() {
  ::kill(child_->pid(), SIGKILL);
  return child_->wait_exit(kCallLimit);
}

std::string DriverProcess::diagnostics() const {
  std::string out = "driver output:\n";
  for (const auto& l : child_->lines()) out += l + "\n";
  return out + "driver errors:\n" + child_->stderr_text();
}

// Returns the first entry whose game_id matches. The result is null for a list that is not an
// array or holds no such game.
json install_entry(const json& list, const std::string& game_id) {
  if (!list.is_array()) return nullptr;
  for (const auto& e : list) {
    if (e.value("game_id", "") == game_id) return e;
  }
  return nullptr;
}

// Returns an empty string when there is no entry, or when the entry has no "state" object.
std::string entry_status(const json& list, const std::string& game_id) {
  json e = install_entry(list, game_id);
  if (!e.is_object() || !e.contains("state") || !e["state"].is_object()) return {};
  return e["state"].value("status", "");
}

}  // namespace velmarix::e2e
