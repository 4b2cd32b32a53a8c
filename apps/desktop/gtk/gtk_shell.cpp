/*
 * Implements the shell by posting every GTK step to the event loop with run_on_main, while the
 * attached window, startup URLs, exit hooks and the canned folder answer sit behind mutex_, so any
 * thread may set or read them. Emit and focus tasks look the window up only when they run. The
 * folder picker turns the dialog's answer into a blocking return through a shared promise, and
 * URLs and folders go to the platform's default handler.
 */
#include "gtk/gtk_shell.hpp"

#include <future>

#include <gtk/gtk.h>

#include "gtk/main_thread.hpp"
#include "gtk/main_window.hpp"
#include "platform/browser.hpp"

namespace velmarix::desktop {

GtkShell::GtkShell(std::vector<std::string> startup_urls) : startup_urls_(std::move(startup_urls)) {}

void GtkShell::attach(MainWindow* window) {
  platform::MutexLock lock(mutex_);
  window_ = window;
}

MainWindow* GtkShell::window() const {
  platform::MutexLock lock(mutex_);
  return window_;
}

void GtkShell::emit(std::string_view event, const nlohmann::json& payload) {
  // The view is copied into a string because the task runs later; a task that runs while no window
  // is attached does nothing.
  run_on_main([this, event = std::string(event), payload] {
    if (MainWindow* w = window()) w->emit(event, payload);
  });
}

void GtkShell::restore_and_focus_main() {
  run_on_main([this] {
    if (MainWindow* w = window()) w->restore_and_focus();
  });
}

void GtkShell::answer_picks_with(std::filesystem::path folder) {
  platform::MutexLock lock(mutex_);
  picks_ = std::move(folder);
}

// An answer set by answer_picks_with replaces the dialog: an empty path gives nullopt, like a
// closed chooser, and any other path is the pick. The lock is dropped before anything is posted.
app::PickedPath GtkShell::pick_folder(const std::filesystem::path& start) {
  {
    platform::MutexLock lock(mutex_);
    if (picks_) {
      if (picks_->empty()) return std::nullopt;
      return std::expected<std::filesystem::path, std::string>(*picks_);
    }
  }
  // The promise is shared so that it lives on inside the posted task; the caller waits in
  // result.get() until the dialog has answered.
  auto done = std::make_shared<std::promise<app::PickedPath>>();
  auto result = done->get_future();
  run_on_main([done, start] {
    // No owner window, as the back end asks for; opened where it says.
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("Choose a folder", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose",
                                    "_Cancel");
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), FALSE);
    if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    app::PickedPath picked;
    // Any response other than accept leaves picked empty, which is the same answer a cancel gives.
    if (response == GTK_RESPONSE_ACCEPT) {
      GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser));
      char* path = file ? g_file_get_path(file) : nullptr;
      if (path != nullptr) {
        picked = std::expected<std::filesystem::path, std::string>(std::filesystem::path(path));
      } else {
        char* uri = file ? g_file_get_uri(file) : nullptr;
        picked = std::expected<std::filesystem::path, std::string>(std::unexpect,
                                                                   "the chosen folder is not on this computer: " +
                                                                       std::string(uri ? uri : ""));
        g_free(uri);
      }
      g_free(path);
      if (file) g_object_unref(file);
    }
    g_object_unref(chooser);
    done->set_value(std::move(picked));
  });
  return result.get();
}

std::expected<void, std::string> GtkShell::open_url(std::string_view address, NotOpened not_opened) {
  if (!address.starts_with("http://") && !address.starts_with("https://")) {
    return std::unexpected(std::string("only web addresses can be opened"));
  }
  platform::HandlerEnded ended;
  if (not_opened) {
    // not_opened runs only when the handler reports that it did not open the address; with no
    // callback, ended stays empty.
    ended = [not_opened = std::move(not_opened)](bool opened) {
      if (!opened) not_opened();
    };
  }
  if (auto opened = platform::open_with_default_handler(std::string(address), std::move(ended)); !opened) {
    return std::unexpected("cannot open the browser: " + opened.error().message());
  }
  return {};
}

std::expected<void, std::string> GtkShell::open_folder(const std::filesystem::path& folder) {
  if (auto opened = platform::open_with_default_handler(folder.string()); !opened) {
    return std::unexpected(opened.error().message());
  }
  return {};
}

std::vector<std::string> GtkShell::startup_urls() {
  platform::MutexLock lock(mutex_);
  return startup_urls_;
}

void GtkShell::on_exit(std::function<void()> hook) {
  platform::MutexLock lock(mutex_);
  exit_hooks_.push_back(std::move(hook));
}

void GtkShell::run_exit_hooks() {
  // The list is swapped out under the lock and run unlocked, so a hook may take mutex_ itself; a
  // later call runs only the hooks added since.
  std::vector<std::function<void()>> hooks;
  {
    platform::MutexLock lock(mutex_);
    hooks.swap(exit_hooks_);
  }
  for (auto& hook : hooks) hook();
}

}  // namespace velmarix::desktop
