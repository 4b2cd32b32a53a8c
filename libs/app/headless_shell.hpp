#pragma once
// HeadlessShell: the Shell without a window, for the tests and the JSON-lines
// driver. Events go to an optional sink and are kept in order; the window
// operations are counted; the folder picker answers from a queue of scripted
// picks (cancelled when the queue is empty); addresses and folders to open are
// recorded and handed to optional callbacks instead of starting a browser or
// a file manager (the address's callback plays the browser, and may say that
// it did not open).
//
// Thread-safety: every member may be called from any thread; `mutex_` guards
// every field. The sink and the callbacks run without the mutex held.

#include <chrono>
#include <deque>
#include <utility>

#include "app/shell.hpp"
#include "platform/mutex.hpp"

namespace velmarix::app {

struct ShellEvent {
  std::string name;
  nlohmann::json payload;
};

class HeadlessShell final : public Shell {
 public:
  using EventSink = std::function<void(const ShellEvent&)>;
  using UrlHook = std::function<void(const std::string& address, const NotOpened& not_opened)>;

  explicit HeadlessShell(std::vector<std::string> startup_urls = {});

  void set_event_sink(EventSink sink);
  void set_url_hook(UrlHook hook);
  void push_pick(PickedPath pick);

  void emit(std::string_view event, const nlohmann::json& payload) override;
  void restore_and_focus_main() override;
  PickedPath pick_folder(const std::filesystem::path& start) override;
  std::expected<void, std::string> open_url(std::string_view address, NotOpened not_opened) override;
  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override;
  std::vector<std::string> startup_urls() override;
  void on_exit(std::function<void()> hook) override;

  // Runs the exit hooks, as the window shell does when the last window closes.
  void exit();

  std::vector<ShellEvent> events() const;
  std::vector<ShellEvent> events_named(std::string_view name) const;
  // Waits until `count` events of that name have arrived; false on timeout.
  bool wait_for(std::string_view name, std::size_t count, std::chrono::milliseconds limit) const;
  int focus_count() const;
  std::vector<std::string> opened_urls() const;
  std::vector<std::filesystem::path> opened_folders() const;
  // Where each folder picker was asked to open, in order ("" for its default).
  std::vector<std::filesystem::path> pick_starts() const;

 private:
  mutable platform::Mutex mutex_;
  mutable platform::CondVar changed_;
  std::vector<std::string> startup_urls_ GUARDED_BY(mutex_);
  std::vector<ShellEvent> events_ GUARDED_BY(mutex_);
  std::deque<PickedPath> picks_ GUARDED_BY(mutex_);
  std::vector<std::filesystem::path> pick_starts_ GUARDED_BY(mutex_);
  std::vector<std::string> urls_ GUARDED_BY(mutex_);
  std::vector<std::filesystem::path> folders_ GUARDED_BY(mutex_);
  std::vector<std::function<void()>> exit_hooks_ GUARDED_BY(mutex_);
  EventSink sink_ GUARDED_BY(mutex_);
  UrlHook url_hook_ GUARDED_BY(mutex_);
  int focus_count_ GUARDED_BY(mutex_) = 0;
};

}  // namespace velmarix::app
