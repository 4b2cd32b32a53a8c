#pragma once
// Start-up of the back end: `setup` builds every long-lived service in a
// fixed order (state folder, install id, service client, settings,
// telemetry, play sessions, download manager, Client, self-update, background
// thread), registers the Client and the self-update with the application
// handle and handles the links the process was started with. It runs once, on the thread that will
// run the event loop, before any command is handled.

#include <filesystem>
#include <memory>
#include <optional>

#include "app/app_handle.hpp"
#include "app/background.hpp"
#include "app/client.hpp"
#include "app/self_update.hpp"
#include "service/api_client.hpp"
#include "service/token_store.hpp"

namespace velmarix::app {

struct SetupOptions {
  // The state folder; the client's own place when empty.
  std::optional<std::filesystem::path> state_dir;
  // Where tokens are kept; the credential vault when empty.
  std::shared_ptr<service::TokenStore> token_store;
  bool start_background = true;
  BackgroundOptions background;
  SelfUpdateOptions self_update;
  service::ApiClientOptions api_options;
};

// The Client, or the error of a step that ends start-up (the state folder,
// the install id, the service client).
content::Result<std::shared_ptr<Client>> setup(AppHandle& app, SetupOptions options = {});

// The shell's exit handling: when the application exits, the download
// manager of a registered Client is asked to stop (nothing waits for it).
void install_exit_handler(AppHandle& app);

}  // namespace velmarix::app
