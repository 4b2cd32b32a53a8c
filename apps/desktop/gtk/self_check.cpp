/*
 * Drives the in-window self-test as a chain of asynchronous callbacks that share one
 * heap-allocated Run. run_self_test starts the kChecks script in the page, and on_checks parses
 * the JSON it returns. From there the run either restarts into a ready update, runs the optional
 * user script, or goes straight to the capture. Every branch passes through capture_later into
 * finish, which writes report.json and window.png, deletes the Run and hands the exit status to
 * `done`. prepare_self_test has to run before the page loads so that the probe frame's host is
 * served.
 */
#include "gtk/self_check.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

namespace velmarix::desktop {
namespace {

// The frame document of another origin. It has no bridge of its own, so it
// tries what a hostile frame could: the page's bridge object, the message
// handler, and the parent's window.
constexpr const char* kProbeFrame = R"HTML(<!doctype html><meta charset="utf-8"><script>
(() => {
  const result = { loaded: true };
  result.ipc = typeof window.__VELMARIX_IPC__;
  result.handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmarix);
  result.parentIpc = false;
  try { parent.__VELMARIX_IPC__.invoke("access_token", {}); result.parentIpc = true; } catch (e) {}
  result.parentEvent = false;
  try {
    parent.dispatchEvent(new CustomEvent("velmarix:invoke", { detail: JSON.stringify({ id: 1e9, cmd: "access_token", args: {} }) }));
    result.parentEvent = true;
  } catch (e) {}
  result.refused = result.ipc === "undefined" && result.handler === "undefined" && !result.parentIpc && !result.parentEvent;
  parent.postMessage(result, "*");
})();
</script>)HTML";

// Runs as the body of an async function whose arguments `version`, `slug` and `update` come from
// the dictionary built in run_self_test. It returns the JSON text of named {ok, detail} checks;
// without a bridge it returns only bridge_present.
constexpr const char* kChecks = R"JS(
const ipc = window.__VELMARIX_IPC__;
const checks = {};
const put = (name, ok, detail) => { checks[name] = { ok: !!ok, detail: detail === undefined ? null : detail }; };
const timeout = (ms) => new Promise((resolve) => setTimeout(() => resolve(null), ms));
// Each check waits for its event, however long a busy machine takes to bring
// it: this bound only ends one that never comes, and leaves the report its
// detail, within the time a test gives the whole run.
const patience = 180000;
const text = (e) => (typeof e === "string" ? e : JSON.stringify(e));
if (!ipc) { put("bridge_present", false); return JSON.stringify(checks); }
put("bridge_present", true);
put("window_size", window.innerWidth === 1180 && window.innerHeight === 760, [window.innerWidth, window.innerHeight]);
put("no_handler_in_page_world", !(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmarix));
try {
  const info = await ipc.invoke("app_info", {});
  put("app_info", info && info.version === version, info);
} catch (e) { put("app_info", false, text(e)); }
try {
  const list = await ipc.invoke("installs", {});
  put("installs", Array.isArray(list), list);
} catch (e) { put("installs", false, text(e)); }
const roundTrip = new Promise((resolve) => {
  const callback = ipc.transformCallback((m) => resolve(m));
  ipc.invoke("plugin:event|listen", { event: "self-test", target: { kind: "Any" }, handler: callback })
    .then(() => ipc.invoke("plugin:event|emit", { event: "self-test", payload: { n: 7 } }))
    .catch((e) => resolve({ failed: text(e) }));
});
const message = await Promise.race([roundTrip, timeout(patience)]);
put("event_round_trip", message && message.event === "self-test" && message.payload && message.payload.n === 7, message);
try {
  await ipc.invoke("plugin:window|close", {});
  put("window_close_refused", false);
} catch (e) { put("window_close_refused", e === "Command plugin:window|close not allowed by ACL", text(e)); }
try {
  await ipc.invoke("no_such_command", {});
  put("unknown_command_refused", false);
} catch (e) { put("unknown_command_refused", e === "Command no_such_command not found", text(e)); }
const frameResult = new Promise((resolve) => {
  window.addEventListener("message", (e) => { if (e.origin === "velmarix-app://other") resolve(e.data); });
});
const frame = document.createElement("iframe");
frame.src = "velmarix-app://other/probe.html";
frame.style.display = "none";
document.body.appendChild(frame);
const probe = await Promise.race([frameResult, timeout(patience)]);
put("cross_origin_frame_refused", probe && probe.loaded && probe.refused, probe);
if (slug) {
  const link = await Promise.race([new Promise((resolve) => {
    const callback = ipc.transformCallback((m) => resolve(m));
    ipc.invoke("plugin:event|listen", { event: "deep-link", target: { kind: "Any" }, handler: callback })
      .then(() => { document.title = "velmarix-self-test:listening"; });
  }), timeout(patience)]);
  put("deep_link_from_second_start", link && link.payload && link.payload.slug === slug, link);
}
// The capture shows the interface itself, not the launch animation.
for (const end = Date.now() + patience; Date.now() < end && document.getElementById("splash");) await timeout(100);
put("launch_animation_ended", !document.getElementById("splash"));
if (update) {
  // The snapshot comes as JSON text, as the interface reads it.
  const snapshot = async (command) => JSON.parse(await ipc.invoke(command, {}));
  const settled = (s) => s && s.status && !["idle", "checking", "downloading"].includes(s.status);
  let state = null;
  try {
    // While the periodic check runs, this request answers at once with its
    // status; the outcome is then read until the check has ended.
    state = await snapshot("client_update_check");
    for (const end = Date.now() + patience; Date.now() < end && !settled(state);) {
      await timeout(200);
      state = await snapshot("client_update_state");
    }
  } catch (e) { state = { failed: text(e) }; }
  put("client_update_check", settled(state) && (state.status === "ready" || state.status === "up_to_date"), state);
}
return JSON.stringify(checks);
)JS";

// Asked once an update is ready: any answer means the client did not restart.
constexpr const char* kRestart = R"JS(
try {
  return JSON.stringify(await window.__VELMARIX_IPC__.invoke("client_update_restart", { confirm: false }));
} catch (e) { return typeof e === "string" ? e : JSON.stringify(e); }
)JS";

// The state carried through every callback as their user data; `window` is not owned, and `checks`
// gathers the results of the scripts and of the restart.
struct Run {
  MainWindow* window;
  SelfTestOptions options;
  std::function<void(int)> done;
  nlohmann::json checks;
};

// Captures the window's GDK surface at its current size. It returns false when the widget has no
// GDK window yet or when the capture or the save fails.
bool write_png(MainWindow& window, const std::filesystem::path& path) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.window()));
  if (gdk == nullptr) return false;
  int width = gdk_window_get_width(gdk);
  int height = gdk_window_get_height(gdk);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk, 0, 0, width, height);
  if (pixbuf == nullptr) return false;
  bool ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return ok;
}

// A check without an "ok" field counts as failed through the default of value(). For example,
// {a:{ok:true}, b:{ok:false}} gives ok false and status 1. A report whose checks all pass still
// fails when the screenshot could not be written.
void finish(Run* run) {
  bool ok = run->checks.is_object() && !run->checks.empty();
  if (ok) {
    for (const auto& [name, check] : run->checks.items()) ok = ok && check.value("ok", false);
  }
  bool png = write_png(*run->window, run->options.out_dir / "window.png");
  nlohmann::json report{{"ok", ok && png}, {"checks", run->checks}, {"screenshot", png}};
  std::ofstream(run->options.out_dir / "report.json") << report.dump(2) << "\n";
  // `done` is moved out first because the Run that holds it is deleted before it is called.
  auto done = std::move(run->done);
  int status = ok && png ? 0 : 1;
  delete run;
  done(status);
}

// The text of a script's result, or the error's message.
std::string result_text(GObject* source, GAsyncResult* result) {
  // On failure the result is the GError's message, or "no result" when no error was set. On
  // success the JS value is converted to its string form, so a returned JSON string comes back as
  // its own text.
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    std::string text = error ? error->message : "no result";
    if (error) g_error_free(error);
    return text;
  }
  char* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  g_object_unref(value);
  return out;
}

// The callback returns G_SOURCE_REMOVE so the timer fires once; finish deletes the Run, so a
// second firing would use freed memory.
void capture_later(Run* run) {
  // Let the page paint what it has before the capture.
  g_timeout_add(
      700,
      [](gpointer data) -> gboolean {
        finish(static_cast<Run*>(data));
        return G_SOURCE_REMOVE;
      },
      run);
}

void on_restart_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  // The answer's text becomes the detail of a failed check, and the run then ends with a capture
  // like the other paths.
  run->checks["client_update_restart"] = {{"ok", false}, {"detail", result_text(source, result)}};
  capture_later(run);
}

// The found update is written down first: once the restart succeeds, this
// process is the new client.
void restart_into_update(Run* run) {
  // restart.json holds the expected version and the checks gathered so far, written before the
  // restart request goes out.
  nlohmann::json found{{"version", run->options.expected_version}, {"checks", run->checks}};
  std::ofstream(run->options.out_dir / "restart.json") << found.dump(2) << "\n";
  // kRestart passes confirm:false, and no arguments are given to the function.
  webkit_web_view_call_async_javascript_function(run->window->view(), kRestart, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_restart_answer, run);
}

// The script's checks join the report; anything but a JSON object of
// checks fails as "script".
void on_script(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  std::string text = result_text(source, result);
  // With exceptions turned off, text that is not JSON parses to a discarded value. That value is
  // not an object, so it falls to the "script" failure below.
  nlohmann::json more = nlohmann::json::parse(text, nullptr, false);
  if (more.is_object() && !more.empty()) {
    // The script's checks overwrite any from kChecks that have the same name.
    for (auto& [name, check] : more.items()) run->checks[name] = std::move(check);
  } else {
    run->checks["script"] = {{"ok", false}, {"detail", text}};
  }
  capture_later(run);
}

void run_script(Run* run) {
  std::ifstream in(run->options.script, std::ios::binary);
  // An istreambuf_iterator does not set the stream's state. A file that cannot be opened therefore
  // leaves failbit without eofbit and is reported as unreadable, while a file that is read
  // completely stays good().
  std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) {
    run->checks["script"] = {{"ok", false}, {"detail", "cannot read " + run->options.script.string()}};
    capture_later(run);
    return;
  }
  // The length -1 makes the body read as NUL-terminated text; the script gets no arguments.
  webkit_web_view_call_async_javascript_function(run->window->view(), body.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_script, run);
}

void on_checks(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  // The script's JSON text, or the error that ended it.
  std::string text = result_text(source, result);
  // Any result that is not an object, such as an error message or a non-object value, is replaced
  // by a single failing "script" check.
  run->checks = nlohmann::json::parse(text, nullptr, false);
  if (!run->checks.is_object()) run->checks = nlohmann::json{{"script", {{"ok", false}, {"detail", text}}}};
  // When checks is only the "script" failure, there is no client_update_check; `update` is then an
  // empty object and `found` is null, so no restart is attempted.
  const nlohmann::json update = run->checks.value("client_update_check", nlohmann::json::object());
  const nlohmann::json found = update.is_object() ? update.value("detail", nlohmann::json()) : nlohmann::json();
  // Only the "ready" status restarts; "up_to_date" falls through. A restart takes precedence, so
  // the optional script is not run in this process.
  if (run->options.update && found.is_object() && found.value("status", "") == "ready") {
    restart_into_update(run);
    return;
  }
  if (!run->options.script.empty()) {
    run_script(run);
    return;
  }
  capture_later(run);
}

}  // namespace

void prepare_self_test(MainWindow& window) { window.serve_extra_host("other", kProbeFrame, "velmarix-app://other"); }

void run_self_test(MainWindow& window, SelfTestOptions options, std::function<void(int)> done) {
  // Freed only in finish, at the end of whichever callback path the run takes.
  auto* run = new Run{&window, std::move(options), std::move(done), nlohmann::json()};
  // The page marks in its title when it listens for game links; a file tells
  // the test that a second start may now hand one over.
  static std::filesystem::path marker;
  marker = run->options.out_dir / "listening";
  g_signal_connect(window.view(), "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                     const char* title = webkit_web_view_get_title(view);
                     if (title != nullptr && std::string_view(title) == "velmarix-self-test:listening") {
                       std::ofstream(marker) << "1\n";
                     }
                   }),
                   nullptr);
  GVariantDict args;
  // Each value is inserted as a string ("s"), matching what the script compares against.
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "version", "s", run->options.expected_version.c_str());
  // An empty slug is falsy in the script, so the deep-link check is skipped; the same holds for
  // the empty "update" value.
  g_variant_dict_insert(&args, "slug", "s", run->options.expect_link_slug.c_str());
  // A text: the web view takes no boolean arguments.
  g_variant_dict_insert(&args, "update", "s", run->options.update ? "check" : "");
  // The dictionary is ended into the function's arguments; on_checks receives the Run as its data.
  webkit_web_view_call_async_javascript_function(window.view(), kChecks, -1, g_variant_dict_end(&args), nullptr,
                                                 nullptr, nullptr, on_checks, run);
}

}  // namespace velmarix::desktop
