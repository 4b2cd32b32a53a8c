// velmarix-app-driver: the client's back end behind the headless shell,
// speaking the JSON-lines protocol of app/json_lines.hpp on standard input
// and output (a development and test tool).
//
// Options: --state-dir DIR, --api-url URL, --web-url URL, --url LINK (a
// start-up link, repeatable), --memory-tokens (tokens in memory instead of
// the credential vault), --no-background (neither the background loop nor the
// periodic update check), --heartbeat-interval-ms N (play-session heartbeats
// every N ms instead of every 300 s, so that a test sees them).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/client.hpp"
#include "app/headless_shell.hpp"
#include "app/json_lines.hpp"
#include "app/setup.hpp"
#include "downloads/manager.hpp"
#include "platform/mutex.hpp"
#include "service/token_store.hpp"
#include "service/unsaved_renewal.hpp"
#include "updater/restart_guard.hpp"

namespace {

using namespace velmarix;

class MemoryTokens final : public service::TokenStore {
 public:
  content::Result<std::optional<service::StoredTokens>> load(service::AskUser) override {
    platform::MutexLock lock(mutex_);
    return tokens_;
  }
  content::Status save(const service::StoredTokens& tokens, service::AskUser) override {
    platform::MutexLock lock(mutex_);
    tokens_ = tokens;
    return {};
  }
  content::Status clear(service::AskUser) override {
    platform::MutexLock lock(mutex_);
    tokens_.reset();
    return {};
  }

 private:
  platform::Mutex mutex_;
  std::optional<service::StoredTokens> tokens_ GUARDED_BY(mutex_);
};

void write_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int usage() {
  std::fprintf(stderr,
               "usage: velmarix-app-driver --api-url URL [--web-url URL] [--state-dir DIR] [--url LINK]... "
               "[--memory-tokens] [--no-background] [--heartbeat-interval-ms N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto guarded = updater::run_restart_guard_if_asked(argc, argv)) return *guarded;
  app::AppConfig config;
  app::SetupOptions options;
  std::vector<std::string> startup_urls;
  std::optional<std::chrono::milliseconds> heartbeat_interval;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--api-url") {
      auto v = value();
      if (!v) return usage();
      config.api_base = *v;
    } else if (arg == "--web-url") {
      auto v = value();
      if (!v) return usage();
      config.web_base = *v;
    } else if (arg == "--state-dir") {
      auto v = value();
      if (!v) return usage();
      options.state_dir = *v;
    } else if (arg == "--url") {
      auto v = value();
      if (!v) return usage();
      startup_urls.push_back(*v);
    } else if (arg == "--memory-tokens") {
      options.token_store = std::make_shared<MemoryTokens>();
    } else if (arg == "--heartbeat-interval-ms") {
      auto v = value();
      char* end = nullptr;
      long long ms = v ? std::strtoll(v->c_str(), &end, 10) : 0;
      if (!v || v->empty() || *end != '\0' || ms < 1 || ms > 86'400'000) return usage();
      heartbeat_interval = std::chrono::milliseconds(ms);
    } else if (arg == "--no-background") {
      options.start_background = false;
      options.self_update.start_schedule = false;
    } else {
      return usage();
    }
  }
  if (config.api_base.empty()) return usage();
  if (config.web_base.empty()) config.web_base = config.api_base;

  app::HeadlessShell shell(startup_urls);
  app::AppHandle handle(shell, config);
  app::JsonLines lines(handle, shell, write_line);
  app::install_exit_handler(handle);
  auto client = app::setup(handle, options);
  if (!client) {
    std::fprintf(stderr, "set-up failed: %s\n", client.error().message().c_str());
    return 1;
  }
  if (heartbeat_interval) (*client)->manager->set_heartbeat_interval(*heartbeat_interval);
  // A driver restarted into an update proves its start by answering its
  // first command, as a window does by showing: a set-up that is done says
  // nothing of a driver that ends before it serves.
  bool unproven = updater::on_trial();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!lines.handle_line(line)) break;
    if (unproven && lines.wait_first_answer(updater::kStartWait)) {
      updater::report_started();
      unproven = false;
    }
  }
  lines.wait_settled(std::chrono::seconds(30));
  shell.exit();
  // quick_exit skips the client's destruction and its last save of a
  // renewal the locked keyring refused: made here, for a moment at most.
  (void)service::save_unsaved_renewal_within(*(*client)->api, service::kLastSaveWait);
  // Threads of the process (the download worker, the background loop) are
  // never joined; the process ends here as the window shell's would.
  std::fflush(stdout);
  std::quick_exit(0);
}
