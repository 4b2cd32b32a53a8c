#include "app/app_handle.hpp"

#include "app/client.hpp"
#include "app/self_update.hpp"
#include "service/tokens.hpp"

namespace velmarix::app {

AppHandle::AppHandle(Shell& shell, AppConfig config, std::size_t workers, std::size_t blocking)
    : shell_(shell), config_(std::move(config)), runtime_(std::make_unique<Runtime>(workers, blocking)) {}

AppHandle::~AppHandle() {
  // The service client may outlive the handle (a refresh under way holds
  // it): its changes of the session are no longer followed through here.
  if (auto registered = client()) service::set_session_listener(*registered->api, {});
  runtime_.reset();
}

bool AppHandle::manage(std::shared_ptr<Client> client) {
  platform::MutexLock lock(registry_mutex_);
  if (client_) return false;
  client_ = std::move(client);
  return true;
}

bool AppHandle::manage(std::shared_ptr<SelfUpdate> self_update) {
  platform::MutexLock lock(registry_mutex_);
  if (self_update_) return false;
  self_update_ = std::move(self_update);
  return true;
}

std::shared_ptr<Client> AppHandle::client() const {
  platform::MutexLock lock(registry_mutex_);
  return client_;
}

std::shared_ptr<SelfUpdate> AppHandle::self_update() const {
  platform::MutexLock lock(registry_mutex_);
  return self_update_;
}

std::string deep_link_scheme(const AppConfig& config) {
  if (!config.deep_link_schemes.empty() && !config.deep_link_schemes.front().empty()) {
    return config.deep_link_schemes.front();
  }
  return "velmarix";
}

}  // namespace velmarix::app
