/*
 * Counts uses of the handle under the mutex; close() clears the handle, then waits until every
 * counted use has left.
 */
#include "app/app_link.hpp"

#include "app/app_handle.hpp"

namespace velmarix::app {

void AppLink::emit(std::string_view event, const nlohmann::json& payload) {
  (void)with([&](AppHandle& app) { app.shell().emit(event, payload); });
}

void AppLink::close() {
  platform::MutexLock lock(mutex_);
  app_ = nullptr;
  left_.wait(mutex_, [this]() REQUIRES(mutex_) { return in_use_ == 0; });
}

AppHandle* AppLink::enter() {
  platform::MutexLock lock(mutex_);
  // A closed link counts nothing, so a caller that gets null must not call leave().
  if (app_ != nullptr) ++in_use_;
  return app_;
}

void AppLink::leave() {
  platform::MutexLock lock(mutex_);
  if (--in_use_ == 0) left_.notify_all();
}

}  // namespace velmarix::app
