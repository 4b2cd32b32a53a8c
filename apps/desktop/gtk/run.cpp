#include "gtk/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/game_link.hpp"
#include "app/setup.hpp"
#include "app/state_dir.hpp"
#include "desktop/build_addresses.hpp"
#include "gtk/gtk_shell.hpp"
#include "gtk/main_window.hpp"
#include "gtk/self_check.hpp"
#include "platform/environment.hpp"
#include "shell/configuration.hpp"

namespace velmarix::desktop {
namespace {

struct Options {
  std::vector<std::string> links;
  std::optional<SelfTestOptions> self_test;
};

int usage() {
  std::fprintf(stderr, "usage: velmarix [velmarix://game/<slug>]%s\n",
               kSelfTestBuilt ? " [--self-test DIR [--expect-link SLUG]]" : "");
  return 2;
}

std::optional<Options> parse(int argc, char** argv, const std::string& scheme) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (kSelfTestBuilt && arg == "--self-test" && i + 1 < argc) {
      if (!o.self_test) o.self_test.emplace();
      o.self_test->out_dir = argv[++i];
    } else if (kSelfTestBuilt && arg == "--expect-link" && i + 1 < argc) {
      if (!o.self_test) o.self_test.emplace();
      o.self_test->expect_link_slug = argv[++i];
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

int run(int argc, char** argv) {
  gtk_init(&argc, &argv);
  EmbeddedContext context = build_embedded_context();
  auto options = parse(argc, argv, app::deep_link_scheme(context.app));
  if (!options) return usage();

  auto state = app::state_dir();
  if (!state) {
    std::fprintf(stderr, "velmarix: %s\n", state.error().message().c_str());
    return 1;
  }

  GtkShell shell(options->links);
  app::AppHandle handle(shell, context.app);
  app::install_exit_handler(handle);

  WindowOptions window_options;
  window_options.data_dir = *state / "webview";
  window_options.cache_dir = *state / "webview-cache";
  auto acceleration = platform::environment_variable("VELMARIX_HARDWARE_ACCELERATION");
  window_options.hardware_acceleration = !(acceleration && *acceleration == "never");
  int status = 0;
  if (options->self_test) options->self_test->expected_version = context.app.version;
  MainWindow window(context, handle, std::move(window_options));
  shell.attach(&window);
  if (options->self_test) {
    prepare_self_test(window);
    SelfTestOptions self_test = *options->self_test;
    g_signal_connect(window.view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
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
  auto client = app::setup(handle);
  if (!client) {
    std::fprintf(stderr, "velmarix: set-up failed: %s\n", client.error().message().c_str());
    return 1;
  }
  g_signal_connect(window.window(), "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     gtk_main_quit();
                     return TRUE;
                   }),
                   nullptr);
  window.show();
  gtk_main();

  shell.attach(nullptr);
  shell.run_exit_hooks();
  // The download worker and the background thread are never joined; the
  // process ends here, with every state file already written.
  std::fflush(stdout);
  std::fflush(stderr);
  std::quick_exit(status);
}

}  // namespace velmarix::desktop
