#include "gtk/run.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "app/client.hpp"
#include "app/game_link.hpp"
#include "app/self_update.hpp"
#include "app/setup.hpp"
#include "app/state_dir.hpp"
#include "desktop/build_addresses.hpp"
#include "downloads/manager.hpp"
#include "gtk/first_content.hpp"
#include "gtk/gtk_shell.hpp"
#include "gtk/main_window.hpp"
#include "gtk/self_check.hpp"
#include "platform/environment.hpp"
#include "platform/program.hpp"
#include "platform/single_instance.hpp"
#include "platform/url_scheme.hpp"
#include "service/unsaved_renewal.hpp"
#include "gtk/main_thread.hpp"
#include "shell/configuration.hpp"
#include "updater/restart_guard.hpp"

namespace velmarix::desktop {
namespace {

struct Options {
  std::vector<std::string> links;
  // The arguments a restart into an update starts the new client with: this
  // start's own, without the game links it already handled.
  std::vector<std::string> restart_args;
  std::optional<SelfTestOptions> self_test;
  std::filesystem::path first_content_report;
  // What the folder picker answers instead of showing the chooser, which a
  // page script cannot drive (an empty path: closed without a choice).
  std::optional<std::filesystem::path> picked_folder;
  // Play-session heartbeats this often instead of every five minutes, so a
  // test's short game sends some.
  std::optional<std::chrono::milliseconds> heartbeat_interval;
  // How long a client restarted into an update may take to say it started,
  // so that a test's silent release is given up sooner than two minutes.
  std::optional<std::chrono::milliseconds> start_wait;
};

int usage() {
  std::fprintf(stderr, "usage: velmarix [velmarix://game/<slug>]%s\n",
               kSelfTestBuilt ? " [--self-test DIR [--expect-link SLUG] [--self-test-update]"
                                " [--self-test-script FILE]]"
                                " [--self-test-pick-folder DIR] [--report-first-content FILE]"
                                " [--heartbeat-interval-ms N] [--self-test-start-wait-ms N]"
                              : "");
  return 2;
}

std::optional<Options> parse(int argc, char** argv, const std::string& scheme) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (kSelfTestBuilt && arg == "--self-test" && i + 1 < argc) {
      if (!o.self_test) o.self_test.emplace();
      o.self_test->out_dir = argv[++i];
      o.restart_args.insert(o.restart_args.end(), {arg, o.self_test->out_dir.string()});
    } else if (kSelfTestBuilt && arg == "--expect-link" && i + 1 < argc) {
      if (!o.self_test) o.self_test.emplace();
      o.self_test->expect_link_slug = argv[++i];
      o.restart_args.insert(o.restart_args.end(), {arg, o.self_test->expect_link_slug});
    } else if (kSelfTestBuilt && arg == "--self-test-update") {
      if (!o.self_test) o.self_test.emplace();
      o.self_test->update = true;
      o.restart_args.push_back(arg);
    } else if (kSelfTestBuilt && arg == "--self-test-script" && i + 1 < argc) {
      if (!o.self_test) o.self_test.emplace();
      o.self_test->script = argv[++i];
      o.restart_args.insert(o.restart_args.end(), {arg, o.self_test->script.string()});
    } else if (kSelfTestBuilt && arg == "--self-test-pick-folder" && i + 1 < argc) {
      o.picked_folder = argv[++i];
      o.restart_args.insert(o.restart_args.end(), {arg, o.picked_folder->string()});
    } else if (kSelfTestBuilt && arg == "--report-first-content" && i + 1 < argc) {
      o.first_content_report = argv[++i];
      o.restart_args.insert(o.restart_args.end(), {arg, o.first_content_report.string()});
    } else if (kSelfTestBuilt && arg == "--heartbeat-interval-ms" && i + 1 < argc) {
      char* end = nullptr;
      long ms = std::strtol(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || ms <= 0) return std::nullopt;
      o.heartbeat_interval = std::chrono::milliseconds(ms);
      o.restart_args.insert(o.restart_args.end(), {arg, argv[i]});
    } else if (kSelfTestBuilt && arg == "--self-test-start-wait-ms" && i + 1 < argc) {
      char* end = nullptr;
      long ms = std::strtol(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || ms <= 0) return std::nullopt;
      o.start_wait = std::chrono::milliseconds(ms);
    } else if (arg.starts_with(scheme + ":")) {
      o.links.push_back(arg);
    } else {
      return std::nullopt;
    }
  }
  if (o.self_test && o.self_test->out_dir.empty()) return std::nullopt;
  return o;
}

}  // namespace

// The handle that requests of later starts go to; set once the back end
// exists. Read on the event-loop thread only.
static app::AppHandle* g_app = nullptr;

int run(int argc, char** argv, std::string_view version) {
  EmbeddedContext context = build_embedded_context();
  context.app.version = std::string(version);
  auto options = parse(argc, argv, app::deep_link_scheme(context.app));

  // Before anything else: a running client takes this start's command line,
  // whatever it holds, and this process ends. The running client acts on a
  // game link in it and brings its window forward in any case; only a first
  // start refuses arguments it does not understand.
  std::error_code cwd_error;
  platform::InstanceRequest mine{std::vector<std::string>(argv, argv + argc),
                                 std::filesystem::current_path(cwd_error).string()};
  std::string instance_name = app::client_environment() == "production" ? "velmarix" : "velmarix-local";
  // A start during an update's trial (the old window gone, the new one not
  // yet up) waits for the trial, so that the client on trial keeps its
  // claim: one that could only hand its start over would prove nothing.
  auto state = app::state_dir();
  if (state) app::wait_for_update_trial(*state);
  auto claim = platform::claim_single_instance(platform::instance_folder("velmarix"), instance_name, mine,
                                               [](platform::InstanceRequest request) {
    run_on_main([request = std::move(request)] {
      if (g_app != nullptr) app::on_second_instance(*g_app, request.args, request.cwd);
    });
  });
  // A start handed over proves nothing of this client's own: one restarted
  // into an update that hands over has not shown that it starts.
  if (claim && std::holds_alternative<platform::HandedOver>(*claim)) return 0;
  if (!options) return usage();
  if (!claim) {
    std::fprintf(stderr, "velmarix: cannot reach the running client: %s\n", claim.error().message().c_str());
    return 1;
  }
  auto instance = std::move(std::get<std::unique_ptr<platform::InstanceLock>>(*claim));

  auto acceleration = platform::environment_variable("VELMARIX_HARDWARE_ACCELERATION");
  bool accelerated = !(acceleration && *acceleration == "never");
  {
    // Without acceleration nothing in this process draws with GL, and GTK's
    // search for a GL visual when it opens the display loads the whole GL
    // driver (a tenth of a second with a software one; the web view is kept
    // from loading it before the page's process starts, too). The toolkit
    // reads the setting only while it starts; no child process sees it.
    std::optional<platform::ChildEnvironment> without_gl;
    if (!accelerated) without_gl.emplace("GDK_GL", "disable");
    gtk_init(&argc, &argv);
  }

  if (!state) {
    std::fprintf(stderr, "velmarix: %s\n", state.error().message().c_str());
    return 1;
  }

  GtkShell shell(options->links);
  if (options->picked_folder) shell.answer_picks_with(*options->picked_folder);
  app::AppHandle handle(shell, context.app);
  app::install_exit_handler(handle);
  g_app = &handle;

  WindowOptions window_options;
  window_options.data_dir = *state / "webview";
  window_options.cache_dir = *state / "webview-cache";
  window_options.hardware_acceleration = accelerated;
  int status = 0;
  if (options->self_test) options->self_test->expected_version = context.app.version;
  MainWindow window(context, handle, std::move(window_options));
  shell.attach(&window);
  if (options->self_test) {
    prepare_self_test(window);
    SelfTestOptions self_test = *options->self_test;
    g_signal_connect(window.view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       auto* start = static_cast<std::function<void()>*>(data);
                       if (*start) {
                         auto once = std::move(*start);
                         *start = nullptr;
                         once();
                       }
                     }),
                     new std::function<void()>([&window, &status, self_test] {
                       run_self_test(window, self_test, [&status](int result) {
                         status = result;
                         gtk_main_quit();
                       });
                     }));
  }

  // The back end is built before the event loop handles any call of the page.
  app::SetupOptions setup_options;
  setup_options.self_update.restart_args = options->restart_args;
  setup_options.self_update.start_wait = options->start_wait;
  auto client = app::setup(handle, std::move(setup_options));
  if (!client) {
    std::fprintf(stderr, "velmarix: set-up failed: %s\n", client.error().message().c_str());
    return 1;
  }
  if (options->heartbeat_interval) (*client)->manager->set_heartbeat_interval(*options->heartbeat_interval);
  // Links of the scheme in the browser start this executable; a failure
  // here only leaves links unregistered.
  // xdg-mime is a shell script: it runs beside the start, not before it.
  // A client on trial after an update runs from a working folder that goes
  // away: the entry of the client before it names the client's folder,
  // which this one takes once it proved its start.
  auto on_trial = platform::environment_variable(updater::kStartedVariable);
  auto exe = platform::current_executable();
  if (exe && !(on_trial && !on_trial->empty())) {
    std::string scheme = app::deep_link_scheme(context.app);
    std::string entry = platform::desktop_entry(context.app.product_name, *exe, scheme);
    std::thread([folder = platform::applications_folder(), name = instance_name + ".desktop", entry, scheme] {
      (void)platform::register_url_scheme(folder, name, entry, scheme, true);
    }).detach();
  }
  g_signal_connect(window.window(), "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     gtk_main_quit();
                     return TRUE;
                   }),
                   nullptr);
  // The window is up once it is mapped: a client restarted into an update
  // has then proved its start, and the update is kept.
  g_signal_connect(window.window(), "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     updater::report_started();
                     return FALSE;
                   }),
                   nullptr);
  window.show();
  if (!options->first_content_report.empty()) {
    const Rgba& bg = context.window.background;
    unsigned rgb = (bg.red << 16) | (bg.green << 8) | bg.blue;
    watch_first_content(GTK_WIDGET(window.window()), rgb, [path = options->first_content_report](auto when) {
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
      std::ofstream(path) << ns << "\n";
    });
  }
  gtk_main();

  g_app = nullptr;
  shell.attach(nullptr);
  shell.run_exit_hooks();
  // quick_exit skips the client's destruction and its last save of a
  // renewal the locked keyring refused: made here, for a moment at most.
  (void)service::save_unsaved_renewal_within(*(*client)->api, service::kLastSaveWait);
  // The download worker and the background thread are never joined; the
  // process ends here, with every state file already written.
  std::fflush(stdout);
  std::fflush(stderr);
  std::quick_exit(status);
}

}  // namespace velmarix::desktop
