#pragma once
// The real client in its window against a freshly seeded local service, for
// tests that drive the page as a user does (LocalServiceWindow).
//
// The development build talks to the service at its fixed addresses
// (127.0.0.1:8787 and :3000), so the service and every client start run in a
// network namespace of their own where the kernel allows one: those ports are
// free there whatever else runs on the machine. Where it does not, they run
// on the machine's own loopback, one test at a time (TestNetwork), and a test
// skips, saying why (`unavailable()`), when those ports are taken. Every test
// gets a fresh service on a fresh data folder. The client's HOME, XDG folders and games folder are under home(),
// the service's data folder is service_data(). Each client start runs under
// Xvfb in a private D-Bus session with an unlocked keyring of the test's own,
// so the session is kept in a real credential vault from one start to the
// next, as on a desktop (or, asked for, with no session bus and so no keyring
// at all); its page runs a script of the test's own
// (`--self-test-script`), whose checks join the self-test's report.
//
// A shell script in the namespace takes the test's requests one at a time
// (start a client, run commands beside the service, stop) through files under
// home(): each request and each answer is written whole before the other
// side can see it. The service logs every request's method and path, so a
// test can tell which chunks crossed the wire (served_chunks).
//
// Thread-safety: an object belongs to the test's thread; the namespace runs
// on a thread of its own that only std::system's the script.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gtk/testing/test_network.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::desktop::testing {

// A page script: the helpers every script shares, then `body`, the body of
// an async function that answers the JSON text of its checks (it ends with
// `return JSON.stringify(checks);`). The helpers:
//   put(name, ok, detail)   records a check
//   until(find, ms)          waits until find() answers something (or null)
//   byText(selector, text)  the element of that selector with exactly that text
//   type(input, value)      types as a user does (React sees the change)
//   pageText()              the start of what the page shows, for details
//   signedIn(email)         waits for the page; signs in through the
//                           development form when it is offered ("dev_sign_in_offered");
//                           true when the shell shows `email` ("signed_in")
//   installState()          the install button's element on a game's page
//   openGame(slug)          opens a game's page; its install button's element
//   input(steps)            real keys and clicks through the window system, for
//                           a run with install_keyboard(): the steps of
//                           velmarix-x-input ("key=Tab", "type=abc",
//                           "click=X,Y"), sent without waiting for what they
//                           do; false, with the check "x_input_started", when
//                           the client could not hand them on
//   press(...keys)          input() of keys (X key names, a held modifier
//                           joined by "+": "Shift_L+Tab"); true once the
//                           page saw the last key released
//   keysArrive(within)      types into a field of its own (in `within`, the
//                           body unless given) until a key arrives (the first
//                           keys after the window took the focus may be
//                           lost); true once one did ("keys_arrive")
std::string page_script(std::string_view body);

// One client start: what its self-test reported.
struct ClientRun {
  nlohmann::json report;  // report.json ({ok, checks, screenshot}); null when none was written
  int status = -1;        // the client's exit status (124: it ran out of time)
};

// The checks of a report that did not pass, one a line; "" when all passed.
std::string failed_checks(const nlohmann::json& report);

class LocalServiceWindow {
 public:
  struct Options {
    // More arguments of the service and of every client start.
    std::vector<std::string> service_args;
    std::vector<std::string> client_args;
    // More environment of every client start ("NAME=value", no spaces), after
    // the hermetic one (a JavaScriptCore option of the page, say).
    std::vector<std::string> client_environment;
    // Whether a keyring answers the client: false starts it with no session
    // bus, as outside a desktop session.
    bool keyring = true;
  };

  // Starts the namespace and the service in it; the first start() waits for
  // the service to answer. Starts nothing when unavailable().
  explicit LocalServiceWindow(Options options);
  LocalServiceWindow() : LocalServiceWindow(Options{}) {}
  // Stops the service and ends the namespace.
  ~LocalServiceWindow();
  LocalServiceWindow(const LocalServiceWindow&) = delete;
  LocalServiceWindow& operator=(const LocalServiceWindow&) = delete;

  // Why the service and the client cannot run here ("" when they can): a
  // test skips with it.
  const std::string& unavailable() const { return network_.unavailable(); }
  // Whether the run has a network of its own, where a test may slow its
  // loopback without touching the machine's.
  bool private_network() const { return network_.is_private(); }

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path games() const { return home_ / "games"; }
  std::filesystem::path service_data() const { return home_ / "service"; }
  // Searched first for the client's programs (a browser of the test's own).
  std::filesystem::path bin() const { return home_ / "bin"; }
  // The client's state folder (install registry, settings).
  std::filesystem::path state_dir() const;

  // Starts the client with `script` (a page_script) and waits until it has
  // ended. `name` (letters, digits, '-') names its output folder and log.
  ClientRun start(const std::string& name, const std::string& script);

  // Makes the client's xdg-open (see bin()) a user's keyboard and mouse: it
  // hands the address to velmarix-x-input, which sends the keys and clicks it
  // names (http://x-input.invalid/key=Tab/type=abc/click=10,20) to the
  // client's window as X events, as page scripts ask with press(). Each
  // request and its exit status go to input_log(), which logs() shows.
  void install_keyboard() const;
  std::filesystem::path input_log() const { return home_ / "x-input.log"; }

  // Runs `commands` with sh in the namespace beside the service (curl reaches
  // it at http://127.0.0.1:8787 and :3000) in home(); its exit status and
  // output.
  struct ShellRun {
    int status = -1;
    std::string output;
  };
  ShellRun at_service(const std::string& commands);

  // The chunk hashes the service served from its storage in the requests
  // logged after `from` of its log's bytes, with repeats; the mark to count
  // from is service_log_mark().
  std::vector<std::string> served_chunks(std::size_t from) const;
  std::size_t service_log_mark() const;

  // Rows of a read of the service's database, each column as text ("" for
  // NULL); the service keeps running meanwhile (its journal allows readers).
  std::vector<std::vector<std::string>> query(const std::string& sql,
                                              const std::vector<std::string>& params = {}) const;

  // What to show when a check fails: the namespace's log, the client start
  // `name`'s log, the end of the service's and the keyboard's requests.
  std::string logs(const std::string& name) const;

 private:
  // Hands request `line` to the namespace and waits for its answer (the
  // status text), or "" when the namespace ended or time ran out.
  std::string request(const std::string& line);

  TestNetwork network_;
  platform::testing::TempDir dir_;
  std::filesystem::path home_;
  int next_request_ = 1;
  std::atomic<bool> ended_{false};
  std::jthread runner_;
};

}  // namespace velmarix::desktop::testing
