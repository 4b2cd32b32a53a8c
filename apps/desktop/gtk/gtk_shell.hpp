#pragma once
// GtkShell: app::Shell over the GTK window. Calls may come from any thread;
// everything that touches GTK or WebKit is handed to the event-loop thread
// (run_on_main). The folder picker blocks its calling thread (a run-time
// worker) while the dialog runs on the event loop.
//
// Thread-safety: `mutex_` guards `window_`, `startup_urls_`, `exit_hooks_`
// and `picks_`; attach/detach happen on the event-loop thread.

#include "app/shell.hpp"
#include "platform/mutex.hpp"

namespace velmarix::desktop {

class MainWindow;

class GtkShell final : public app::Shell {
 public:
  explicit GtkShell(std::vector<std::string> startup_urls);

  void attach(MainWindow* window);
  // Self-test builds only: every pick answers `folder` without showing the
  // chooser; an empty path answers as a chooser closed without a choice.
  void answer_picks_with(std::filesystem::path folder);
  // Runs the exit hooks once; called when the event loop has ended.
  void run_exit_hooks();

  void emit(std::string_view event, const nlohmann::json& payload) override;
  void restore_and_focus_main() override;
  app::PickedPath pick_folder(const std::filesystem::path& start) override;
  std::expected<void, std::string> open_url(std::string_view address, NotOpened not_opened) override;
  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override;
  std::vector<std::string> startup_urls() override;
  void on_exit(std::function<void()> hook) override;

 private:
  MainWindow* window() const;

  mutable platform::Mutex mutex_;
  MainWindow* window_ GUARDED_BY(mutex_) = nullptr;
  std::vector<std::string> startup_urls_ GUARDED_BY(mutex_);
  std::vector<std::function<void()>> exit_hooks_ GUARDED_BY(mutex_);
  std::optional<std::filesystem::path> picks_ GUARDED_BY(mutex_);
};

}  // namespace velmarix::desktop
