// bench_desktop_start: the client's cold start to first content and its idle
// memory, beside a bare WebKitGTK window (the reference: the same toolkit,
// the same background settings, a one-panel page from a custom scheme, no
// back end) started and measured the same way.
//
// Each run starts the program under one Xvfb server with a fresh HOME and
// XDG folders and hardware acceleration off. First content: the time from
// just before the program is started until the program itself sees a window
// pixel that is no longer the background colour #16110D (it polls its window
// about every 5 ms and writes the steady-clock time it saw it). Idle memory:
// 10 s after the start, the PSS of the program and every process it started
// (web and network processes), from /proc/<pid>/smaps_rollup. Each figure is
// the median of the runs (5 unless --runs says otherwise).
//
// `--also NAME=VALUE` (repeatable) adds the client started with that in its
// environment as one more subject, measured in the same rounds: a
// JavaScriptCore option of the page's processes (JSC_useDFGJIT=0, say), which
// they inherit from the client, shows what a setting costs beside the build's.
//
// Needs Xvfb (scripts/setup.sh installs it). Run by hand:
//   build/bench/bench_desktop_start [--runs N] [--idle SECONDS] [--also NAME=VALUE]...

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/first_content.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// --- the reference window -------------------------------------------------------

constexpr const char* kReferencePage =
    "<!doctype html><html><head><meta charset=utf-8><style>html,body{margin:0;height:100%;background:#17120f}"
    ".panel{position:absolute;inset:40px;background:#221a15;border-radius:22px}</style></head>"
    "<body><div class=panel></div></body></html>";

void paint_x_background(GtkWidget* widget, gpointer) {
  GdkRGBA background{22 / 255.0, 17 / 255.0, 13 / 255.0, 1};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(widget), &background);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

int reference_window(const char* report) {
  gtk_init(nullptr, nullptr);
  GdkRGBA bg{22 / 255.0, 17 / 255.0, 13 / 255.0, 1};
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #16110D; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The X window's own background too, as the client sets it: without it the
  // first frame is black, and black is not the background, so the watch
  // would take that flash for the page.
  g_signal_connect(window, "realize", G_CALLBACK(paint_x_background), nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, "bench",
      [](WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_data(kReferencePage, -1, nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(strlen(kReferencePage)), "text/html");
    g_object_unref(stream);
      },
      nullptr, nullptr);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  webkit_web_view_set_background_color(view, &bg);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "bench://localhost/index.html");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  std::string path = report;
  velmarix::desktop::watch_first_content(window, 0x16110D, [path](Clock::time_point when) {
    std::ofstream(path) << std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count()
                        << "\n";
  });
  gtk_main();
  return 0;
}

// --- the driver ----------------------------------------------------------------

struct Xvfb {
  pid_t pid = -1;
  std::string display;
};

Xvfb start_xvfb() {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1400x900x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return {};
  return {pid, ":" + number};
}

std::vector<pid_t> family(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(line.substr(close_paren + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const auto& [pid, pp] : parent) {
      if (pp == out[i]) out.push_back(pid);
    }
  }
  return out;
}

double pss_mib(const std::vector<pid_t>& pids, std::string* names) {
  double kib = 0;
  for (pid_t pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    double value;
    std::string unit;
    while (in >> key) {
      if (key == "Pss:") {
        in >> value >> unit;
        kib += value;
        break;
      }
      std::getline(in, unit);
    }
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (names) *names += (names->empty() ? "" : ", ") + name;
  }
  return kib / 1024;
}

struct Sample {
  double first_content_ms = -1;
  double pss = 0;
  std::string processes;
};

Sample run_once(const std::string& display, const std::vector<std::string>& argv_base, bool client, int idle_s,
                const std::vector<std::string>& more_env) {
  velmarix::platform::testing::TempDir home;
  fs::create_directories(home.path() / "run");
  fs::path report = home.path() / "first-content";
  std::vector<std::string> args = argv_base;
  args.push_back(client ? "--report-first-content" : "--reference-window");
  args.push_back(report.string());
  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      "DISPLAY=" + display,
      "HOME=" + home.path().string(),
      "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
      "XDG_DATA_HOME=" + (home.path() / "data").string(),
      "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
      "XDG_STATE_HOME=" + (home.path() / "state").string(),
      "XDG_RUNTIME_DIR=" + (home.path() / "run").string(),
      "VELMARIX_GAMES_DIR=" + (home.path() / "games").string(),
      "NO_AT_BRIDGE=1",
      "DBUS_SESSION_BUS_ADDRESS=disabled:",
      "VELMARIX_HARDWARE_ACCELERATION=never",
  };
  env.insert(env.end(), more_env.begin(), more_env.end());
  std::vector<char*> cargv, cenv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  Sample s;
  while (Clock::now() - start < std::chrono::seconds(30)) {
    std::ifstream in(report);
    long long ns = 0;
    if (in >> ns && ns > 0) {
      Clock::time_point seen{std::chrono::nanoseconds(ns)};
      s.first_content_ms = std::chrono::duration<double, std::milli>(seen - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_until(start + std::chrono::seconds(idle_s));
  auto pids = family(pid);
  s.pss = pss_mib(pids, &s.processes);
  for (auto it = pids.rbegin(); it != pids.rend(); ++it) kill(*it, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (pid_t p : pids) kill(p, SIGKILL);
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--reference-window") return reference_window(argv[2]);
  int runs = 5, idle = 10;
  std::vector<std::string> also;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--idle") idle = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--also") also.push_back(argv[i + 1]);
  }
  Xvfb x = start_xvfb();
  if (x.pid < 0) {
    std::fprintf(stderr, "bench_desktop_start: Xvfb did not start\n");
    return 1;
  }
  std::string self = fs::read_symlink("/proc/self/exe");
  struct Subject {
    std::string name;
    std::vector<std::string> argv;
    bool client;
    std::vector<std::string> env;
    std::vector<double> first, pss;
    std::string processes;
  };
  std::vector<Subject> subjects = {{"bare WebKitGTK window (reference)", {self}, false, {}, {}, {}, {}},
                                   {"velmarix", {VELMARIX_DESKTOP_EXE}, true, {}, {}, {}, {}}};
  for (const auto& e : also) subjects.push_back({"velmarix, " + e, {VELMARIX_DESKTOP_EXE}, true, {e}, {}, {}, {}});
  // Interleaved, so that a change in the machine's load falls on both.
  for (int r = 0; r < runs; ++r) {
    for (auto& s : subjects) {
      Sample sample = run_once(x.display, s.argv, s.client, idle, s.env);
      s.first.push_back(sample.first_content_ms);
      s.pss.push_back(sample.pss);
      s.processes = sample.processes;
      std::printf("  run %d %-36s first content %7.0f ms   PSS %6.1f MiB\n", r + 1, s.name.c_str(),
                  sample.first_content_ms, sample.pss);
      std::fflush(stdout);
    }
  }
  kill(x.pid, SIGTERM);
  waitpid(x.pid, nullptr, 0);

  std::printf("\nmedian of %d runs under Xvfb, hardware acceleration off, idle memory after %d s:\n", runs, idle);
  for (auto& s : subjects) {
    std::printf("  %-36s first content %7.0f ms   idle PSS %6.1f MiB  (%s)\n", s.name.c_str(), median(s.first),
                median(s.pss), s.processes.c_str());
  }
  for (std::size_t i = 1; i < subjects.size(); ++i) {
    std::printf("  %s / reference: first content %.2fx, idle PSS %.2fx\n", subjects[i].name.c_str(),
                median(subjects[i].first) / median(subjects[0].first),
                median(subjects[i].pss) / median(subjects[0].pss));
  }
  std::printf(
      "  goals: first content <= 1000 ms and <= 1.05x the reference; idle PSS <= 1.4x the reference"
      " and <= 250 MB (%.1f MiB)\n",
      250e6 / (1024.0 * 1024.0));
  return 0;
}
