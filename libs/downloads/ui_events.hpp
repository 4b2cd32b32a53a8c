#pragma once
// UiEvents: the download manager's view of the interface: "installs-changed"
// (the install list changed; payload null) and "notice" (a message for the
// user about a game, which names the game so that the page can put it in
// place of the earlier notice about the same game). Called from any thread, never with a manager lock held; delivery
// failures are the implementation's to ignore.
//
// EmittingUiEvents is the implementation over an emit function (the shell's
// event emission to every web view); it keeps no state of its own.

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/ui_error.hpp"

namespace velmarix::downloads {

inline constexpr std::string_view kInstallsChangedEvent = "installs-changed";
inline constexpr std::string_view kNoticeEvent = "notice";

class UiEvents {
 public:
  virtual ~UiEvents() = default;

  virtual void installs_changed() = 0;
  // `level` is "error" or "info"; `game_id` is the game the notice is about.
  virtual void notice(std::string_view level, const ui::UiError& message, std::string_view game_id) = 0;
};

// The payload of "notice": {"level": level, "message": the UiError's JSON,
// "game_id": game_id}, without "game_id" when `game_id` is empty (a notice
// about no game).
nlohmann::json notice_payload(std::string_view level, const ui::UiError& message, std::string_view game_id);

class EmittingUiEvents final : public UiEvents {
 public:
  using Emit = std::function<void(std::string_view event, const nlohmann::json& payload)>;

  explicit EmittingUiEvents(Emit emit) : emit_(std::move(emit)) {}

  void installs_changed() override;
  void notice(std::string_view level, const ui::UiError& message, std::string_view game_id) override;

 private:
  const Emit emit_;
};

}  // namespace velmarix::downloads
