#include "app/consent.hpp"

#include "service/endpoints.hpp"
#include "service/tokens.hpp"
#include "telemetry/telemetry.hpp"

namespace velmarix::app {

std::expected<void, ui::UiError> set_consent_task(Client& client, bool share) {
  auto kept = client.settings.with([&](Settings& settings) -> std::expected<void, ui::UiError> {
    Settings changed = settings;
    if (auto account = client.telemetry->account()) {
      if (std::find(changed.consent_asked_accounts.begin(), changed.consent_asked_accounts.end(), *account) ==
          changed.consent_asked_accounts.end()) {
        changed.consent_asked_accounts.push_back(*account);
      }
    }
    changed.share_play_data = share;
    // The answer is kept only once it is on disk: a choice the next start
    // would not find is reported instead of being answered as done.
    if (auto saved = save_settings(client.state_dir, changed); !saved) {
      return std::unexpected(
          ui::ui_error_with_text("other", "could not save the settings: " + saved.error().message()));
    }
    settings = std::move(changed);
    return {};
  });
  if (!kept) return kept;
  client.telemetry->consent_analytics.store(share);
  if (!service::is_signed_in(*client.api)) return {};

  // Only the play-data answer comes from the user here; the ads answer is
  // sent as the account has it (the cached profile, else the service's own
  // record of it), never made up.
  std::optional<service::Consent> known = client.user.with([](const std::optional<service::Me>& user) {
    return user ? std::optional<service::Consent>(user->consent) : std::nullopt;
  });
  if (!known) {
    auto me = service::get_me(*client.api);
    if (!me) {
      if (me.error().is<content::DepotError::Network>()) return {};
      return std::unexpected(ui::api_error_to_ui(me.error()));
    }
    known = me->consent;
  }
  nlohmann::json body = {{"ads", known->ads}, {"analytics", share}, {"diagnostics", share}};
  auto answer = service::request_json(*client.api, "PUT", "/v1/me/consent", body);
  if (!answer && !answer.error().is<content::DepotError::Network>()) {
    return std::unexpected(ui::api_error_to_ui(answer.error()));
  }
  return {};
}

}  // namespace velmarix::app
