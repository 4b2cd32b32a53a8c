// bench_desktop_typing: how far the text in Browse's search field lags behind
// the keyboard in the real window, beside a plain <input> typed into the same
// way in the same window (the reference: the same page, engine settings and
// display, no interface code between the key and the field).
//
// Each run starts the client against a freshly seeded local service (the
// in-window tests' fixture: a network namespace, Xvfb, a keyring), signs in
// as the seeded player and opens Browse. The page script then asks to open
// an address; the test's own xdg-open, this program with --typer, sends real
// X key presses (XTest) to the window at a fixed pace and notes the wall-clock
// time of each. The page notes, for each `input` event of the field, the
// wall-clock time at which the frame that followed it had been drawn (an
// animation frame callback runs just before the frame is drawn, the task it
// queues runs after it). Key to painted text is the difference, per key.
//
// Printed per engine setting of the page: p50 / p95 / max over every key of
// every run, how far behind the last key was painted, and the most keys sent
// but not yet painted at any moment, for Browse and for the reference; and
// the time from asking for a game's page to its first frame, and the time
// between frames while the showcase scrolls a step each frame. The page's
// settings are JavaScriptCore options in the client's environment, which the
// page's processes inherit ("as built": none added, which is the client's own
// baseline compiler only; "every compiler": the optimising ones on again).
//
// Needs what the in-window tests need (Xvfb, dbus, gnome-keyring, unshare).
// Run by hand:
//   build/bench/bench_desktop_typing [--runs N] [--key-ms MS]

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gtk/testing/client_env.hpp"
#include "gtk/testing/local_service_window.hpp"
#include "platform/testing/program_file.hpp"
#include "platform/testing/slurp.hpp"
#include "x_input/client_window.hpp"

namespace {

namespace fs = std::filesystem;
using velmarix::desktop::client_window;
using velmarix::desktop::testing::ClientRun;
using velmarix::desktop::testing::failed_checks;
using velmarix::desktop::testing::LocalServiceWindow;
using velmarix::desktop::testing::page_script;
using velmarix::desktop::testing::quoted;

// Lower case and spaces only: one key each on any keyboard map.
constexpr const char* kText = "lantern drift over the quiet northern sea";

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// --- the typist (started by the client as xdg-open) ---------------------------

// Types kText into the focused field of the client's window, one key every
// `key_ms`, and writes each key's send time to PLAN/<target>.sent.
int typist(const fs::path& plan, const std::string& address) {
  const std::string target = address.substr(address.rfind('/') + 1);
  const int key_ms = std::atoi(velmarix::platform::testing::slurp(plan / "key-ms").c_str());
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  Window window = client_window(display);
  if (window == 0) return 1;
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  // Let the window take the focus before the first key.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<double> sent;
  const auto start = std::chrono::steady_clock::now();
  const std::string text = kText;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string name = text[i] == ' ' ? "space" : std::string(1, text[i]);
    KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name.c_str()));
    sent.push_back(wall_ms());
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    XFlush(display);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(key_ms * static_cast<long>(i + 1)));
  }
  XCloseDisplay(display);
  std::ofstream out(plan / (target + ".sent.new"));
  for (double t : sent) out << std::to_string(t) << "\n";
  out.close();
  fs::rename(plan / (target + ".sent.new"), plan / (target + ".sent"));
  return 0;
}

// --- the page's part ------------------------------------------------------------

// After the shared helpers (gtk/testing/local_service_window.hpp). TEXT is
// replaced with the text the typist types.
constexpr const char* kPageScript = R"JS(
if (!(await signedIn("player@velmarix.local"))) return JSON.stringify(checks);
const ipc = window.__VELMARIX_IPC__;
const text = TEXT;
const now = () => performance.timeOrigin + performance.now();
const watch = (field) => {
  const seen = [];
  field.addEventListener("input", () => {
    const entry = { n: field.value.length, input: now(), painted: null };
    seen.push(entry);
    requestAnimationFrame(() => {
      const after = new MessageChannel();
      after.port1.onmessage = () => { entry.painted = now(); };
      after.port2.postMessage(0);
    });
  });
  return seen;
};
const typeInto = async (name, field, ms = 60000) => {
  field.focus();
  const seen = watch(field);
  await ipc.invoke("open_external", { url: "http://typing.invalid/" + name });
  const done = await until(() => field.value === text, ms);
  // Whatever the last key set off (the search) has its frames too.
  await sleep(1500);
  put(name, done && document.activeElement === field, { value: field.value, seen });
};
// The time the first frame that shows what find() finds has been drawn (null after ms).
const shownAt = (find, ms) => new Promise((resolve) => {
  const start = now();
  const step = () => {
    if (find()) {
      const after = new MessageChannel();
      after.port1.onmessage = () => resolve(now());
      after.port2.postMessage(0);
    } else if (now() - start > ms) {
      resolve(null);
    } else {
      requestAnimationFrame(step);
    }
  };
  requestAnimationFrame(step);
});

location.hash = "#/browse";
const card = await until(() => document.querySelector(".st-results a.vx-card"), 60000);
put("browse_results", card, card ? null : pageText());
if (!card) return JSON.stringify(checks);
await sleep(1000);

// The reference: a plain field over the same page, outside the interface.
// The first typing into the window only warms it up: the keys of the first
// pass after the window took the focus were lost in trials.
const plainField = () => {
  const plain = document.createElement("input");
  plain.style.cssText = "position:fixed;top:8px;left:8px;width:320px;z-index:2147483647";
  document.body.append(plain);
  return plain;
};
const warm = plainField();
await typeInto("warmup", warm, 8000);
delete checks.warmup;
warm.remove();
const plain = plainField();
await typeInto("reference", plain);
plain.remove();

await typeInto("browse", document.querySelector("#st-search"));

// Opening a game's page from Browse: the hash change to the frame that shows its head.
const opened = [];
for (let i = 0; i < 4; i++) {
  location.hash = "#/browse";
  await until(() => document.querySelector(".st-results a.vx-card"), 30000);
  await sleep(300);
  const link = document.querySelectorAll(".st-results a.vx-card")[i % 2];
  if (!link) break;
  const asked = now();
  link.click();
  const shown = await shownAt(() => document.querySelector(".st-game-head"), 30000);
  if (shown === null) break;
  opened.push(shown - asked);
}
put("game_page", opened.length === 4, opened);

// Scrolling the showcase a step each frame: the time between frames.
location.hash = "#/";
const rail = await until(() => document.querySelector(".st-rail"), 30000);
const scroller = document.getElementById("main");
const gaps = [];
if (rail && scroller) {
  await sleep(500);
  await new Promise((resolve) => {
    let last = null;
    let step = 0;
    const frame = (t) => {
      if (last !== null) gaps.push(t - last);
      last = t;
      scroller.scrollTop += step < 60 ? 30 : -30;
      if (++step < 120) requestAnimationFrame(frame); else resolve();
    };
    requestAnimationFrame(frame);
  });
}
put("showcase_scroll", gaps.length > 0, gaps);
return JSON.stringify(checks);
)JS";

// --- figures --------------------------------------------------------------------

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size())))];
}

struct Typing {
  std::vector<double> latency;  // every key of every run, ms
  std::vector<double> last;     // the last key's, one per run
  int most_behind = 0;          // keys sent but not painted, at worst
  int missing = 0;              // keys whose text never showed
};

// Adds one run's keys: `sent` from the typist, `seen` from the page.
void add_run(Typing& t, const std::vector<double>& sent, const nlohmann::json& seen) {
  std::map<std::size_t, double> painted;  // field length -> first painted frame showing it
  for (const auto& e : seen) {
    if (!e["painted"].is_number()) continue;
    auto n = e["n"].get<std::size_t>();
    if (!painted.contains(n)) painted[n] = e["painted"].get<double>();
  }
  std::vector<double> shown(sent.size(), -1);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    auto it = painted.find(i + 1);
    if (it == painted.end()) {
      ++t.missing;
      continue;
    }
    shown[i] = it->second;
    t.latency.push_back(it->second - sent[i]);
  }
  if (!sent.empty() && shown.back() >= 0) t.last.push_back(shown.back() - sent.back());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    int behind = 0;
    for (std::size_t j = 0; j <= i; ++j) behind += shown[j] < 0 || shown[j] > sent[i] ? 1 : 0;
    t.most_behind = std::max(t.most_behind, behind);
  }
}

std::vector<double> read_sent(const fs::path& file) {
  std::vector<double> out;
  std::ifstream in(file);
  for (double t; in >> t;) out.push_back(t);
  return out;
}

struct Setting {
  const char* name;
  std::vector<std::string> environment;
  Typing browse, reference;
  std::vector<double> game_page;
  std::vector<double> scroll_gaps;  // ms between frames while the showcase scrolls
};

void print_typing(const char* what, const Typing& t) {
  std::printf(
      "    %-30s key to painted text p50 %5.0f ms  p95 %5.0f ms  max %5.0f ms   last key %5.0f ms"
      "   most keys behind %d%s\n",
      what, percentile(t.latency, 50), percentile(t.latency, 95), percentile(t.latency, 100), percentile(t.last, 50),
      t.most_behind, t.missing ? ("   (" + std::to_string(t.missing) + " keys never shown)").c_str() : "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--typer") return typist(argv[2], argv[3]);
  int runs = 3, key_ms = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--key-ms") key_ms = std::atoi(argv[i + 1]);
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");
  Setting settings[] = {
      {"as built", {}, {}, {}, {}},
      {"every compiler", {"JSC_useDFGJIT=1"}, {}, {}, {}},
      {"interpreter only", {"JSC_useJIT=0"}, {}, {}, {}},
  };
  std::string script = page_script(kPageScript);
  script.replace(script.find("TEXT;"), 4, nlohmann::json(kText).dump());

  // Interleaved, so that a change in the machine's load falls on every setting.
  for (int r = 0; r < runs; ++r) {
    for (auto& s : settings) {
      LocalServiceWindow window({.client_environment = s.environment});
      const fs::path plan = window.home() / "typing";
      fs::create_directories(plan);
      std::ofstream(plan / "key-ms") << key_ms << "\n";
      const std::string opener =
          "#!/bin/sh\nexec " + quoted(self.string()) + " --typer " + quoted(plan.string()) + " \"$1\"\n";
      velmarix::platform::testing::write_program(window.bin() / "xdg-open", opener);
      const ClientRun run = window.start("typing", script);
      const nlohmann::json checks = run.report.is_object() ? run.report["checks"] : nlohmann::json();
      if (!checks.contains("browse") || !checks.contains("reference")) {
        std::fprintf(stderr, "run %d, %s: no figures\n%s\n%s\n", r + 1, s.name, failed_checks(run.report).c_str(),
                     window.logs("typing").c_str());
        return 1;
      }
      if (std::string failed = failed_checks(run.report); !failed.empty()) {
        std::fprintf(stderr, "run %d, %s: %s", r + 1, s.name, failed.c_str());
      }
      Typing this_browse, this_reference;
      add_run(this_reference, read_sent(plan / "reference.sent"), checks["reference"]["detail"]["seen"]);
      add_run(this_browse, read_sent(plan / "browse.sent"), checks["browse"]["detail"]["seen"]);
      add_run(s.reference, read_sent(plan / "reference.sent"), checks["reference"]["detail"]["seen"]);
      add_run(s.browse, read_sent(plan / "browse.sent"), checks["browse"]["detail"]["seen"]);
      for (const auto& ms :
           checks.value("game_page", nlohmann::json::object()).value("detail", nlohmann::json::array())) {
        if (ms.is_number()) s.game_page.push_back(ms.get<double>());
      }
      for (const auto& ms :
           checks.value("showcase_scroll", nlohmann::json::object()).value("detail", nlohmann::json::array())) {
        if (ms.is_number()) s.scroll_gaps.push_back(ms.get<double>());
      }
      std::printf(
          "  run %d %-24s Browse p95 %5.0f ms, last key %5.0f ms;  plain field p95 %5.0f ms, last key %5.0f ms\n",
          r + 1, s.name, percentile(this_browse.latency, 95), percentile(this_browse.last, 50),
          percentile(this_reference.latency, 95), percentile(this_reference.last, 50));
      std::fflush(stdout);
    }
  }

  std::printf(
      "\n%zu keys at %d ms per key, %d run(s) per setting, real window under Xvfb, hardware acceleration off:\n",
      std::string(kText).size(), key_ms, runs);
  for (const auto& s : settings) {
    std::string env;
    for (const auto& e : s.environment) env += (env.empty() ? "" : " ") + e;
    std::printf("  page engine: %s%s%s%s\n", s.name, env.empty() ? "" : " (", env.c_str(), env.empty() ? "" : ")");
    print_typing("Browse's search field", s.browse);
    print_typing("plain <input> (reference)", s.reference);
    std::printf("    %-30s game page from Browse to its first frame: p50 %5.0f ms  max %5.0f ms\n", "",
                percentile(s.game_page, 50), percentile(s.game_page, 100));
    std::printf("    %-30s showcase scrolled a step a frame: frame gap p50 %5.1f ms  p95 %5.1f ms  max %5.1f ms\n", "",
                percentile(s.scroll_gaps, 50), percentile(s.scroll_gaps, 95), percentile(s.scroll_gaps, 100));
  }
  std::printf("  goal: Browse p95 <= 50 ms, nothing visibly behind\n");
  return 0;
}
