#pragma once
// Shell: what the back end needs of the desktop window shell that hosts the
// web interface. The real implementation drives the GTK window; the headless
// one (headless_shell.hpp) serves the tests and the command-line driver.
//
// Thread-safety: every member may be called from any thread at once (events
// come from the download worker, the background thread and the sign-in
// thread as well as from command bodies).

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmarix::app {

// The outcome of the folder picker: nothing when the user closed it without
// choosing; else the chosen folder, or the picker's error text when the
// chosen entry is not a local path.
using PickedPath = std::optional<std::expected<std::filesystem::path, std::string>>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends an event to every web view. Delivery failures are ignored.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  // Un-minimizes the window "main" and gives it the focus; nothing when no
  // such window exists.
  virtual void restore_and_focus_main() = 0;

  // The system's folder picker with no owner window, opened on `start` (its
  // own default place when empty). It blocks the calling thread until the
  // user closes it.
  virtual PickedPath pick_folder(const std::filesystem::path& start) = 0;

  // Told when the browser turns out not to have opened an address that
  // open_url handed on: once at most, from any thread, at any later time.
  using NotOpened = std::function<void()>;

  // Hands an address to the user's browser without waiting for it. Only
  // "http://" and "https://" addresses are opened; the error is the display
  // text ("only web addresses can be opened", "cannot open the browser: {}").
  // `not_opened` (when given) hears of a browser that failed afterwards.
  virtual std::expected<void, std::string> open_url(std::string_view address, NotOpened not_opened) = 0;

  // Shows a folder in the desktop's file manager; the error is the system's
  // text.
  virtual std::expected<void, std::string> open_folder(const std::filesystem::path& folder) = 0;

  // The links the process was started with.
  virtual std::vector<std::string> startup_urls() = 0;

  // Runs `hook` once when the application exits (its last window closed).
  virtual void on_exit(std::function<void()> hook) = 0;
};

}  // namespace velmarix::app
