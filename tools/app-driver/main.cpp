// velmarix-app-driver: the client's back end behind the headless shell.
//
// Reads one JSON object per line on standard input and writes one JSON object
// per line on standard output:
//   {"id": 1, "cmd": "app_info", "args": {...}}  ->  {"id": 1, "ok": true, "value": ...}
//   {"id": 2, "cmd": "install", "bytes": [1, 2]}  (a raw-bytes payload)
//   {"pick": "/folder"} or {"pick": null}          scripts the next folder pick
//   {"link": "velmarix://game/x"}                   a link from the shell
//   {"second_instance": ["velmarix", "velmarix://game/x"]}
//   {"exit": true}                                  the last window closes
// Events arrive as {"event": "installs-changed", "payload": null}. Each call
// is answered once, in the order the answers are ready; input lines are
// handled one at a time on the main thread, which is the event loop.
//
// Options: --state-dir DIR, --api-url URL, --web-url URL, --url LINK (a
// start-up link, repeatable), --memory-tokens (tokens in memory instead of
// the credential vault), --no-background.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/bridge.hpp"
#include "app/game_link.hpp"
#include "app/headless_shell.hpp"
#include "app/setup.hpp"
#include "service/token_store.hpp"

namespace {

using namespace velmarix;

class MemoryTokens final : public service::TokenStore {
 public:
  content::Result<std::optional<service::StoredTokens>> load() override {
    std::lock_guard lock(mutex_);
    return tokens_;
  }
  content::Status save(const service::StoredTokens& tokens) override {
    std::lock_guard lock(mutex_);
    tokens_ = tokens;
    return {};
  }
  content::Status clear() override {
    std::lock_guard lock(mutex_);
    tokens_.reset();
    return {};
  }

 private:
  std::mutex mutex_;
  std::optional<service::StoredTokens> tokens_;  // guarded by mutex_
};

std::mutex out_mutex;

void write_line(const nlohmann::ordered_json& line) {
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard lock(out_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int usage() {
  std::fprintf(stderr,
               "usage: velmarix-app-driver --api-url URL [--web-url URL] [--state-dir DIR] [--url LINK]... "
               "[--memory-tokens] [--no-background]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  app::AppConfig config;
  app::SetupOptions options;
  std::vector<std::string> startup_urls;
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
    } else if (arg == "--no-background") {
      options.start_background = false;
    } else {
      return usage();
    }
  }
  if (config.api_base.empty()) return usage();
  if (config.web_base.empty()) config.web_base = config.api_base;

  app::HeadlessShell shell(startup_urls);
  shell.set_event_sink([](const app::ShellEvent& e) {
    nlohmann::ordered_json out;
    out["event"] = e.name;
    out["payload"] = e.payload;
    write_line(out);
  });
  app::AppHandle handle(shell, config);
  app::install_exit_handler(handle);
  auto client = app::setup(handle, options);
  if (!client) {
    std::fprintf(stderr, "set-up failed: %s\n", client.error().message().c_str());
    return 1;
  }

  std::atomic<int> pending{0};
  std::mutex pending_mutex;
  std::condition_variable settled;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    nlohmann::json in = nlohmann::json::parse(line, nullptr, false);
    if (!in.is_object()) {
      nlohmann::ordered_json out;
      out["error"] = "not a JSON object";
      out["line"] = line;
      write_line(out);
      continue;
    }
    if (in.contains("cmd")) {
      nlohmann::json id = in.value("id", nlohmann::json());
      app::Invocation inv;
      inv.command = in["cmd"].is_string() ? in["cmd"].get<std::string>() : "";
      if (in.contains("bytes")) {
        app::RawBytes raw;
        for (const auto& b : in["bytes"]) raw.bytes.push_back(b.get<std::uint8_t>());
        inv.payload = std::move(raw);
      } else {
        inv.payload = in.value("args", nlohmann::json::object());
      }
      ++pending;
      inv.respond = [id, &pending, &pending_mutex, &settled](app::Answer a) {
        // Ordered, so that records keep the order the back end wrote them in.
        nlohmann::ordered_json out;
        out["id"] = id;
        out["ok"] = a.ok;
        out["value"] = nlohmann::ordered_json::parse(a.json);
        write_line(out);
        std::lock_guard lock(pending_mutex);
        --pending;
        settled.notify_all();
      };
      app::dispatch(handle, std::move(inv));
    } else if (in.contains("pick")) {
      if (in["pick"].is_string()) {
        shell.push_pick(std::expected<std::filesystem::path, std::string>(in["pick"].get<std::string>()));
      } else {
        shell.push_pick(std::nullopt);
      }
    } else if (in.contains("link")) {
      app::on_new_url(handle, nlohmann::json::array({in["link"]}).dump());
    } else if (in.contains("second_instance")) {
      app::on_second_instance(handle, in["second_instance"].get<std::vector<std::string>>(), ".");
    } else if (in.contains("exit")) {
      break;
    }
  }
  {
    std::unique_lock lock(pending_mutex);
    settled.wait_for(lock, std::chrono::seconds(30), [&] { return pending.load() == 0; });
  }
  shell.exit();
  // Threads of the process (the download worker, the background loop) are
  // never joined; the process ends here as the window shell's would.
  std::fflush(stdout);
  std::quick_exit(0);
}
