#include "app/app_handle.hpp"

#include "app/client.hpp"
#include "app/session.hpp"
#include "app/self_update.hpp"
#include "service/tokens.hpp"

namespace velmarix::app {

AppHandle::AppHandle(Shell& shell, AppConfig config, std::size_t workers, std::size_t blocking)
    : shell_(shell),
      config_(std::move(config)),
      runtime_(std::make_unique<Runtime>(workers, blocking)),
      link_(std::make_shared<AppLink>(*this)) {}

AppHandle::~AppHandle() {
  // A renewal under way may tell of a change of the session at any moment
  // from its own thread, which holds the service client, not the handle: a
  // call that copied the listener already finds the link closed.
  link_->close();
  if (auto registered = client()) {
    service::set_session_listener(*registered->api, {});
    // Its thread would wait up to five minutes for the browser, holding the
    // Client.
    sign_in_cancel(*registered);
  }
  // Ended here, not by resetting the pointer: a task queued before the
  // teardown still reaches the run time through runtime() to hand on its
  // body, and a reset empties the pointer before the run time waits for it.
  runtime_->end();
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
