/*
 * Turns UiEvents calls into emitted events through the one emit function: installs_changed sends a
 * null payload, and notice sends the JSON that notice_payload builds.
 */
#include "downloads/ui_events.hpp"

namespace velmarix::downloads {

nlohmann::json notice_payload(std::string_view level, const ui::UiError& message, std::string_view game_id) {
  nlohmann::json payload = nlohmann::json::object();
  payload["level"] = std::string(level);
  payload["message"] = ui::serialize_ui_error(message);
  if (!game_id.empty()) payload["game_id"] = std::string(game_id);
  return payload;
}

void EmittingUiEvents::installs_changed() { emit_(kInstallsChangedEvent, nlohmann::json(nullptr)); }

void EmittingUiEvents::notice(std::string_view level, const ui::UiError& message, std::string_view game_id) {
  emit_(kNoticeEvent, notice_payload(level, message, game_id));
}

}  // namespace velmarix::downloads
