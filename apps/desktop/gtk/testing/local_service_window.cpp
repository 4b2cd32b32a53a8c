/*
 * Runs the local service and real clients from one long-lived sh script (kSteps), in the network
 * namespace where there is one, and drives that script through numbered request files. The
 * constructor writes the scripts and starts the run on its own thread; start and at_service each
 * write requests/N through write_whole, and request waits for the script's requests/N.done.
 * next_request_ has to advance in step with the script's own counter, which reads 1, 2, … in
 * order, and ended_, set when the script ends, cuts every wait short. The destructor sends "stop"
 * and joins the thread.
 */
#include "gtk/testing/local_service_window.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gtk/testing/client_env.hpp"
#include "local-service/testing/database_rows.hpp"
#include "platform/testing/program_file.hpp"
#include "platform/testing/slurp.hpp"

namespace velmarix::desktop::testing {
namespace {

namespace fs = std::filesystem;

using platform::testing::slurp;

// Generous: the machine may be busy with parallel builds.
constexpr auto kServiceLimit = std::chrono::minutes(3);
// One request is waited for this long, a client start included; the script gives each client 1200
// s (20 minutes) through timeout, so the 25 minute limit outlasts a start that runs to its
// timeout.
constexpr auto kStartLimit = std::chrono::minutes(25);

// Put before each page script by page_script: put records named checks, until polls every 100 ms
// for at least 180 s (until(f, 60000) can still wait 3 minutes), signedIn uses the dev sign-in
// form, and press and keysArrive send keys as open_external calls to an x-input.invalid address,
// which install_keyboard's xdg-open turns into X input.
constexpr const char* kHelpers = R"JS(
const checks = {};
const put = (name, ok, detail) => { checks[name] = { ok: !!ok, detail: detail === undefined ? null : detail }; };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// What `find` finds, once it does. `ms` is what an idle machine may take; a
// busy one takes far longer, so no wait gives up before three minutes: the
// bound only ends a wait for what never comes (within the run's own time).
const until = async (find, ms) => {
  const bound = Math.max(ms, 180000);
  for (let waited = 0; ; waited += 100) {
    const found = find();
    if (found || waited >= bound) return found || null;
    await sleep(100);
  }
};
const byText = (selector, text) => [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
const type = (input, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
const pageText = () => document.body.innerText.slice(0, 1500);
const signedIn = async (email) => {
  const root = await until(() => document.querySelector(".cl-root[data-ready]"), 60000);
  if (!root) return false;
  if (!root.classList.contains("is-shell")) {
    const field = await until(() => document.querySelector("#cl-dev-email"), 30000);
    put("dev_sign_in_offered", field, field ? null : pageText());
    if (!field) return false;
    type(field, email);
    field.form.querySelector("button[type=submit]").click();
  }
  const shell = await until(() => document.querySelector(".cl-root.is-shell .cl-account"), 60000);
  put("signed_in", shell && shell.title === email, shell ? shell.title : pageText());
  return !!shell && shell.title === email;
};
const input = (steps) =>
  window.__VELMARIX_IPC__.invoke("open_external", { url: "http://x-input.invalid/" + steps.join("/") }).then(
    () => true,
    (error) => {
      put("x_input_started", false, { steps, error });
      return false;
    },
  );
const press = async (...keys) => {
  const last = keys[keys.length - 1].split("+").pop();
  const name = { Return: "Enter", space: " " }[last] || last;
  let released = false;
  // By its code too: the window's engine names Shift+Tab's key "Unidentified".
  const onUp = (e) => { if (e.key === name || e.code === name) released = true; };
  window.addEventListener("keyup", onUp, true);
  try {
    return (await input(keys.map((key) => "key=" + key))) && !!(await until(() => released, 20000));
  } finally {
    window.removeEventListener("keyup", onUp, true);
  }
};
// The first keys after the window took the focus may be lost: a field of its
// own takes keys until one arrives (in `within`, an open modal dialog say,
// where the page behind takes no focus).
const keysArrive = async (within = document.body) => {
  const warm = document.createElement("input");
  warm.style.cssText = "position:fixed;top:8px;left:8px;width:200px;z-index:2147483647";
  within.append(warm);
  let warmed = false;
  // Another key every five seconds until one arrives: a busy machine may
  // bring the first late, not only lose it.
  for (const end = Date.now() + 180000; !warmed && Date.now() < end;) {
    warm.focus();
    await input(["type=x"]);
    for (const next = Date.now() + 5000; !warmed && Date.now() < next; await sleep(100)) warmed = warm.value.length > 0;
  }
  warm.remove();
  put("keys_arrive", warmed, document.activeElement && document.activeElement.outerHTML.slice(0, 200));
  return warmed;
};
const installState = () => document.querySelector(".st-game-head .st-install[data-status]");
const openGame = async (slug) => {
  location.hash = "#/g/" + slug;
  return until(() => installState(), 60000);
};
)JS";

// A client start's own session bus with its unlocked keyring, around the
// command it is given.
constexpr const char* kKeyring = R"SH(
printf velmarix-test | gnome-keyring-daemon --unlock --components=secrets > /dev/null
exec "$@"
)SH";

// In the run's network: loopback up where that is a namespace of its own
// (PRIVATE set), the service with its seed data on its default ports, then
// the test's requests in order, each in a file requests/N ("start NAME",
// "sh N" or "stop"), each answered with its status in requests/N.done. A test
// that never asks again is waited for 30 minutes. SERVICE_ARGS and
// CLIENT_ARGS hold quoted words, which eval makes the arguments again as they
// were (empty ones and spaces kept). SESSION is the start's session bus and
// keyring, or empty where no keyring answers.
constexpr const char* kSteps = R"SH(
if [ -n "$PRIVATE" ]; then ip link set lo up || exit 90; fi
eval "set -- $SERVICE_ARGS"
$ENV "$SERVICE" --data-dir service --log-requests "$@" > service.log 2>&1 &
service=$!
start() {
  name=$1
  mkdir -p "out/$name"
  eval "set -- $CLIENT_ARGS"
  $ENV $CLIENT_ENV $SESSION timeout 1200 xvfb-run -a -s "-screen 0 1400x900x24" "$CLIENT" --self-test "out/$name" --self-test-script "$name.js" \
    "$@" > "client-$name.log" 2>&1
}
n=0
while :; do
  n=$((n+1))
  i=0
  while [ ! -f "requests/$n" ] && [ $i -lt 18000 ]; do sleep 0.1; i=$((i+1)); done
  read -r what name < "requests/$n" || break
  case "$what" in
    start) start "$name"; status=$? ;;
    sh) sh "requests/$n.sh" > "requests/$n.out" 2>&1; status=$? ;;
    *) break ;;
  esac
  echo "$status" > "requests/$n.new" && mv "requests/$n.new" "requests/$n.done"
done
kill $service
wait $service
)SH";

// Written whole before the waiting script can see it.
void write_whole(const fs::path& file, const std::string& text) {
  // Written under a .new name and renamed, because the script waits only for the final name: it
  // then never reads a request that is half written.
  std::ofstream(file.string() + ".new", std::ios::binary) << text;
  std::error_code ec;
  // A rename error is swallowed through ec; the request then never appears and its waiter runs on
  // to its limit.
  fs::rename(file.string() + ".new", file, ec);
}

// Each argument is quoted on its own so that the script's eval "set -- …" rebuilds them: {"a b",
// ""} becomes 'a b' '' and gives back two arguments, the second of them empty.
std::string words(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + quoted(a);
  return out;
}

// The exit code when the process exited, -1 when it ended any other way, a signal say.
int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Keeps only the last `bytes` bytes, marked by a leading "...": a 10-byte text with bytes 4 gives
// "..." and its final 4 bytes.
std::string tail(const std::string& text, std::size_t bytes) {
  return text.size() <= bytes ? text : "..." + text.substr(text.size() - bytes);
}

}  // namespace

// The helpers come first, so the body can call put, until and the rest.
std::string page_script(std::string_view body) { return kHelpers + std::string(body); }

// One "name: json" line for each check whose ok is false or missing; empty when all of them pass,
// so the result can go straight into an assertion message.
std::string failed_checks(const nlohmann::json& report) {
  if (!report.is_object() || !report.contains("checks")) return "no report\n";
  std::string out;
  for (const auto& [name, check] : report["checks"].items()) {
    if (!check.value("ok", false)) out += name + ": " + check.dump() + "\n";
  }
  return out;
}

// Where the network can't be had, the window counts as ended from the start: nothing runs, request
// returns without waiting and the destructor sends no stop.
LocalServiceWindow::LocalServiceWindow(Options options) : home_(dir_.path() / "home") {
  if (!unavailable().empty()) {
    ended_ = true;
    return;
  }
  // bin() is made now so that install_keyboard can put its xdg-open there later.
  for (const auto& folder : {home_ / "out", home_ / "run", home_ / "requests", bin()}) fs::create_directories(folder);
  // The runtime folder becomes owner-only (0700) whatever the umask left, as the XDG rules ask of
  // XDG_RUNTIME_DIR.
  fs::permissions(home_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  // Both scripts go into home, where the command's cd runs them by relative name.
  std::ofstream(home_ / "steps.sh") << kSteps;
  std::ofstream(home_ / "keyring.sh") << kKeyring;

  // With a keyring, the client keeps the bus of its start, where it answers.
  const std::string env = client_env(home_, {.own_session_bus = options.keyring, .bin = bin()});
  // With a keyring, each start is wrapped in a fresh dbus-run-session whose keyring.sh unlocks a
  // keyring on that bus and then execs the client command.
  const std::string session = options.keyring ? "dbus-run-session -- sh keyring.sh" : "";
  std::string client_environment;
  // Each variable is appended with a leading space; the script expands CLIENT_ENV unquoted after
  // $ENV, so each one turns into another env assignment.
  for (const auto& variable : options.client_environment) client_environment += " " + variable;
  std::ostringstream cmd;
  // PRIVATE stays empty where loopback is not a namespace of its own, so the script leaves ip link
  // alone; the network prefix goes in front of sh so that the whole script runs in that network.
  cmd << "cd " << quoted(home_.string()) << " && ENV=" << quoted(env)
      << " SERVICE=" << quoted(VELMARIX_LOCAL_SERVICE_EXE) << " CLIENT=" << quoted(VELMARIX_DESKTOP_EXE)
      << " CLIENT_ENV=" << quoted(client_environment) << " SESSION=" << quoted(session)
      << " SERVICE_ARGS=" << quoted(words(options.service_args))
      << " CLIENT_ARGS=" << quoted(words(options.client_args)) << " PRIVATE=" << (network_.is_private() ? "1" : "")
      << " " << network_.prefix() << "sh steps.sh > " << quoted((home_ / "run.log").string()) << " 2>&1";
  // The thread ends with the script; setting ended_ then stops the waits in request and start and
  // tells the destructor not to send stop.
  runner_ = std::jthread([this, command = cmd.str()] {
    (void)exit_status(std::system(command.c_str()));
    ended_ = true;
  });
}

// A "stop" at the next number matches the script's *) branch, which breaks its loop, kills the
// service and ends the script; join waits for that.
LocalServiceWindow::~LocalServiceWindow() {
  if (!ended_) write_whole(home_ / "requests" / std::to_string(next_request_), "stop\n");
  if (runner_.joinable()) runner_.join();
}

// Gives back the folder of the first installs.json found under state, and an empty path when there
// is none or the tree can't be read, since ec keeps the iterator from throwing.
fs::path LocalServiceWindow::state_dir() const {
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(home_ / "state", ec)) {
    if (entry.path().filename() == "installs.json") return entry.path().parent_path();
  }
  return {};
}

// The file name takes the current number before it is incremented, which keeps it in step with the
// script's n.
std::string LocalServiceWindow::request(const std::string& line) {
  const fs::path file = home_ / "requests" / std::to_string(next_request_++);
  write_whole(file, line + "\n");
  const fs::path done = file.string() + ".done";
  const auto limit = std::chrono::steady_clock::now() + kStartLimit;
  // Polls every 100 ms and stops at the first of three things: the .done file appears, the script
  // has ended, or kStartLimit passes.
  while (!fs::exists(done) && !ended_ && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return slurp(done);
}

ClientRun LocalServiceWindow::start(const std::string& name, const std::string& script) {
  // The service answers before the first start: the page's first reads
  // would otherwise meet a closed port.
  const auto limit = std::chrono::steady_clock::now() + kServiceLimit;
  // Waits at most kServiceLimit (3 minutes) for "web on" in the service log, and less if the
  // script has already ended.
  while (slurp(home_ / "service.log").find("web on") == std::string::npos && !ended_ &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The script's start function passes NAME.js as --self-test-script and out/NAME as the report
  // folder.
  std::ofstream(home_ / (name + ".js")) << script;
  ClientRun run;
  const std::string status = request("start " + name);
  // An empty status leaves run.status at its default, as it does when the wait ran out before the
  // start was done.
  if (!status.empty()) run.status = std::atoi(status.c_str());
  // Parsing with exceptions off gives a discarded value for a missing or broken report; it becomes
  // null, so callers can test is_object.
  run.report = nlohmann::json::parse(slurp(home_ / "out" / name / "report.json"), nullptr, false);
  if (run.report.is_discarded()) run.report = nullptr;
  return run;
}

void LocalServiceWindow::install_keyboard() const {
  const std::string log = quoted(input_log().string());
  // The xdg-open ahead on PATH runs the X input program on the address it is given and logs both
  // its output and its exit code, so the page's open_external calls turn into X input events.
  platform::testing::write_program(bin() / "xdg-open", "#!/bin/sh\n" + quoted(VELMARIX_X_INPUT_EXE) + " \"$1\" >> " +
                                                           log + " 2>&1\necho \"$1: $?\" >> " + log + "\n");
}

LocalServiceWindow::ShellRun LocalServiceWindow::at_service(const std::string& commands) {
  // Read before request increments next_request_, so requests/N.sh has the same N as the "sh N"
  // line that runs it.
  const std::string n = std::to_string(next_request_);
  std::ofstream(home_ / "requests" / (n + ".sh")) << commands;
  ShellRun run;
  const std::string status = request("sh " + n);
  if (!status.empty()) run.status = std::atoi(status.c_str());
  // Whatever the commands wrote to stdout and stderr, which the script sends to N.out.
  run.output = slurp(home_ / "requests" / (n + ".out"));
  return run;
}

// The byte length of the service log at this moment, to pass to served_chunks so that only later
// requests are counted.
std::size_t LocalServiceWindow::service_log_mark() const { return slurp(home_ / "service.log").size(); }

std::vector<std::string> LocalServiceWindow::served_chunks(std::size_t from) const {
  const std::string log = slurp(home_ / "service.log");
  // A mark at or past the log's end gives no lines at all instead of an out-of-range substr.
  std::istringstream lines(from < log.size() ? log.substr(from) : std::string());
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) {
    // "GET /storage/chunks/<hash>", the signature's query left out.
    const auto at = line.find("GET /storage/chunks/");
    if (at == std::string::npos) continue;
    // 20 is the length of "GET /storage/chunks/", so the hash begins just after it.
    std::string hash = line.substr(at + 20);
    // The hash ends at ?, a space or \r, or runs to the end of the line: "GET
    // /storage/chunks/ab12?sig=x HTTP/1.1" gives ab12.
    hash = hash.substr(0, hash.find_first_of("? \r"));
    out.push_back(hash);
  }
  return out;
}

std::vector<std::vector<std::string>> LocalServiceWindow::query(const std::string& sql,
                                                                const std::vector<std::string>& params) const {
  // Reads the service's database file in its data folder, with params bound to the SQL.
  return local_service::testing::database_rows(service_data() / "velmarix.db", sql, params);
}

std::string LocalServiceWindow::logs(const std::string& name) const {
  // Only the last 6000 bytes of the service log are kept, since it grows with every logged
  // request; the input log is added once install_keyboard's xdg-open has written it.
  return "run:\n" + slurp(home_ / "run.log") + "\nclient " + name + ":\n" + slurp(home_ / ("client-" + name + ".log")) +
         "\nservice:\n" + tail(slurp(home_ / "service.log"), 6000) +
         (fs::exists(input_log()) ? "\ninput:\n" + slurp(input_log()) : "");
}

}  // namespace velmarix::desktop::testing
