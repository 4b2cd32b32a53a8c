#pragma once
// AppHandle: the application handle that commands, the game-link handler and
// the background threads receive: the shell, the asynchronous run time, the
// application's configuration, and the registry of shared state (the Client
// and the ClientUpdater), where set-up registers each value once.
//
// Thread-safety: shell, runtime and config are fixed at construction.
// `registry_mutex_` guards the two registered values; a value once registered
// is never replaced.

#include <memory>
#include <mutex>
#include <string>

#include "app/runtime.hpp"
#include "app/shell.hpp"

namespace velmarix::app {

struct Client;
class ClientUpdater;

struct AppConfig {
  std::string identifier = "com.velmarix.client";
  std::string product_name = "Velmarix";
  std::string version = "0.2.3";  // semantic version: major.minor.patch[-pre][+build]
  // The configured URL schemes of game links; the first one is used.
  std::vector<std::string> deep_link_schemes = {"velmarix"};
  std::string api_base;
  std::string web_base;
  // Self-update: empty means not configured (the updater is disabled).
  std::string update_endpoint;
  std::string updater_public_key;
};

class AppHandle {
 public:
  AppHandle(Shell& shell, AppConfig config, std::size_t workers = 2, std::size_t blocking = 16);
  // Waits for the run time's tasks first: they use the handle and the
  // registered values until they end.
  ~AppHandle();
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  Shell& shell() const { return shell_; }
  Runtime& runtime() const { return *runtime_; }
  const AppConfig& config() const { return config_; }

  // Registers a value unless one of its type is present; true when it was.
  bool manage(std::shared_ptr<Client> client);
  bool manage(std::shared_ptr<ClientUpdater> updater);
  std::shared_ptr<Client> client() const;
  std::shared_ptr<ClientUpdater> updater() const;

 private:
  Shell& shell_;
  AppConfig config_;
  std::unique_ptr<Runtime> runtime_;
  mutable std::mutex registry_mutex_;
  std::shared_ptr<Client> client_;          // guarded by registry_mutex_
  std::shared_ptr<ClientUpdater> updater_;  // guarded by registry_mutex_
};

using AppPtr = std::shared_ptr<AppHandle>;

// The scheme of game links: the first configured scheme, else "velmarix".
std::string deep_link_scheme(const AppConfig& config);

}  // namespace velmarix::app
