#pragma once
// AppLink: what a thread that may outlive the application handle holds
// instead of the handle: a renewal of the sign-in (its thread holds the
// service client), the browser sign-in's waiting thread, the download
// worker, the play sessions' monitors and the background thread's check for
// newer builds (all three tell the page through the download manager's
// events), a publication, a browser's failure told late, the client's own
// update check (its status is told from the schedule's thread), and the exit
// hook (a shell may run its hooks after the handle is gone). Through it such a
// thread reaches the handle only while the handle lives; once the handle's
// teardown has closed it, every use is skipped.
//
// Thread-safety: any thread may use it at once. `mutex_` guards the handle
// and the count of uses under way; a use runs without the lock, and close()
// waits for the uses under way, so the handle stays whole for each of them.
// A use must not tear the handle down itself.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/mutex.hpp"

namespace velmarix::app {

class AppHandle;

class AppLink {
 public:
  explicit AppLink(AppHandle& app) : app_(&app) {}
  AppLink(const AppLink&) = delete;
  AppLink& operator=(const AppLink&) = delete;

  // Runs `use` with the handle unless the handle is being torn down; answers
  // whether it ran.
  template <class Use>
  bool with(Use&& use) {
    AppHandle* app = enter();
    if (app == nullptr) return false;
    struct Leave {
      AppLink& link;
      ~Leave() { link.leave(); }
    } leave{*this};
    use(*app);
    return true;
  }

  // The shell's emit, while the handle lives.
  void emit(std::string_view event, const nlohmann::json& payload);

  // Ends every later use, then waits for those under way. The handle's
  // teardown calls it before anything the uses reach goes.
  void close();

 private:
  AppHandle* enter();
  void leave();

  platform::Mutex mutex_;
  platform::CondVar left_;
  AppHandle* app_ GUARDED_BY(mutex_);
  std::size_t in_use_ GUARDED_BY(mutex_) = 0;
};

}  // namespace velmarix::app
