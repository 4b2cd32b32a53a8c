/*
 * Builds UiError values from a code and a text, adds named string parameters, writes errors as
 * JSON through the record declared with the type, maps a failed service call to a code, and checks
 * a game id and channel before a game command runs. The builders take and return the error by
 * value, so calls chain: ui_error first, then with_param or with_owned_param on its result.
 */
#include "ui/ui_error.hpp"

namespace velmarix::ui {

UiError ui_error(std::string_view code, std::string_view text) {
  return UiError{std::string(code), std::string(text), {}};
}

UiError ui_error(const UiCode& code) { return ui_error(code.code, code.text); }

UiError ui_error_with_text(std::string_view code, std::string text) {
  return UiError{std::string(code), std::move(text), {}};
}

// insert_or_assign replaces an earlier value under the same key, so the last call for a key wins.
// The value always goes in as a JSON string, so a number must be set on params directly to stay an
// integer.
UiError with_param(UiError error, std::string_view key, std::string_view value) {
  error.params.insert_or_assign(std::string(key), nlohmann::json(std::string(value)));
  return error;
}

UiError with_owned_param(UiError error, std::string_view key, std::string value) {
  error.params.insert_or_assign(std::string(key), nlohmann::json(std::move(value)));
  return error;
}

nlohmann::json serialize_ui_error(const UiError& error) { return base::json::to_value(error); }

std::string serialize_ui_error_text(const UiError& error) { return base::json::write(error); }

nlohmann::json to_invoke_error(UiError error) { return serialize_ui_error(error); }

UiError api_error_to_ui(const content::DepotError& error) {
  if (error.is<content::DepotError::Auth>()) return ui_error(kSignIn);
  if (error.is<content::DepotError::Network>()) return ui_error(kOffline);
  // Both the status and the code must match. A 503 with any other code, or "service_busy" under
  // another status, falls through to "other" with the error's message.
  if (const auto* server = error.get_if<content::DepotError::Server>();
      server && server->status == 503 && server->code == "service_busy") {
    return ui_error(kServiceBusy);
  }
  return ui_error_with_text(kOtherCode, error.message());
}

std::expected<void, UiError> check_game_channel(std::string_view game_id, std::string_view channel) {
  const auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  // Only the layout is checked: hyphens at 8, 13, 18 and 23 and a hex digit everywhere else. A
  // wrong length fails before the loop, so braces, a "urn:uuid:" prefix and the unhyphenated
  // 32-digit form are refused.
  bool id_ok = game_id.size() == 36;
  for (std::size_t i = 0; id_ok && i < game_id.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    id_ok = hyphen_place ? game_id[i] == '-' : is_hex(game_id[i]);
  }
  if (!id_ok) return std::unexpected(ui_error(kUnknownGame));
  // The comparison is exact and case-sensitive, so "Stable" is refused.
  if (channel != "stable" && channel != "beta" && channel != "demo") {
    return std::unexpected(ui_error(kUnknownChannel));
  }
  return {};
}

}  // namespace velmarix::ui
