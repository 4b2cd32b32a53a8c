#pragma once
// AppHandle: the application handle that commands and the game-link handler
// receive: the shell, the asynchronous run time, the application's
// configuration, and the registry of shared state (the Client and the
// SelfUpdate), where set-up registers each value once. A thread that may
// outlive the handle holds its link (app_link.hpp) instead.
//
// Thread-safety: shell, runtime, config and link are fixed at construction.
// `registry_mutex_` guards the two registered values; a value once registered
// is never replaced.

#include <memory>
#include <string>

#include "app/app_link.hpp"
#include "app/runtime.hpp"
#include "app/shell.hpp"
#include "base/build_environment.hpp"
#include "platform/mutex.hpp"

namespace velmarix::app {

struct Client;
struct SelfUpdate;

struct AppConfig {
  std::string identifier = "com.velmarix.client";
  std::string product_name = "Velmarix";
  // The build's version, semantic version: major.minor.patch[-pre][+build].
  std::string version = std::string(base::kClientVersion);
  // The configured URL schemes of game links; the first one is used.
  std::vector<std::string> deep_link_schemes = {"velmarix"};
  std::string api_base;
  std::string web_base;
};

class AppHandle {
 public:
  AppHandle(Shell& shell, AppConfig config, std::size_t workers = 2, std::size_t blocking = 16);
  // Closes the link first, so that no thread that outlives the handle
  // reaches it any more, and ends the browser sign-in's wait; then ends the
  // run time, waiting for its tasks, which use the handle, its run time and
  // the registered values until they end. A command handed on after that is
  // answered with the run time's refusal.
  ~AppHandle();
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  Shell& shell() const { return shell_; }
  Runtime& runtime() const { return *runtime_; }
  const AppConfig& config() const { return config_; }
  const std::shared_ptr<AppLink>& link() const { return link_; }

  // Registers a value unless one of its type is present; true when it was.
  bool manage(std::shared_ptr<Client> client);
  bool manage(std::shared_ptr<SelfUpdate> self_update);
  std::shared_ptr<Client> client() const;
  std::shared_ptr<SelfUpdate> self_update() const;

 private:
  Shell& shell_;
  AppConfig config_;
  std::unique_ptr<Runtime> runtime_;
  const std::shared_ptr<AppLink> link_;
  mutable platform::Mutex registry_mutex_;
  std::shared_ptr<Client> client_ GUARDED_BY(registry_mutex_);
  // Destroyed before the Client: its periodic check stops first.
  std::shared_ptr<SelfUpdate> self_update_ GUARDED_BY(registry_mutex_);
};

using AppPtr = std::shared_ptr<AppHandle>;

// The scheme of game links: the first configured scheme, else "velmarix".
std::string deep_link_scheme(const AppConfig& config);

}  // namespace velmarix::app
