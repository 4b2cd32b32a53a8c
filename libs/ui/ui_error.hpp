#pragma once
// UiError: the one value in which the back end hands a failure or a message to
// the web interface: a stable machine code, an English text, and named
// parameters. Command rejections, the "notice" event, the failed
// "session-changed" event, an install-list entry's error and a failed
// publication all carry it. The interface picks its own wording by the code
// and fills it in from the params; for a code it does not know it shows the
// text, so the English texts are part of the contract.
//
// It sits below every library that fails towards the interface (publish,
// telemetry, downloads, app) and above content only, for api_error_to_ui.
//
// Plain owned data: moved, never shared, free to pass between threads; no lock
// is involved anywhere in this file.

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_value.hpp"
#include "content/error.hpp"

namespace velmarix::ui {

struct UiError {
  std::string code;  // lower case with underscores
  std::string text;  // for "other", the underlying error's display text
  // Kept in ascending byte order of the keys (std::map's order); values are
  // JSON strings or JSON integers: a number (a count, an exit code) goes in as
  // a JSON integer, never as its text.
  std::map<std::string, nlohmann::json> params;

  bool operator==(const UiError&) const = default;

  // {"code":..., "params":{...}, "text":...}, "params" left out when empty.
  static constexpr auto json_record() {
    namespace json = base::json;
    return json::record("UiError", json::field("code", &UiError::code),
                        json::field("params", &UiError::params, json::omit_if_empty),
                        json::field("text", &UiError::text));
  }
};

// A code with its fixed English text.
struct UiCode {
  std::string_view code;
  std::string_view text;
};

// The codes the application core sets; none carries parameters.
inline constexpr UiCode kUnknownGame{"unknown_game", "Unknown game."};
inline constexpr UiCode kUnknownChannel{"unknown_channel", "Unknown channel."};
inline constexpr UiCode kInvalidEvent{"invalid_event", "Invalid event."};
inline constexpr UiCode kLinkRefused{"link_refused", "This link cannot be opened."};
inline constexpr UiCode kFolderMissing{"folder_missing", "The folder does not exist."};
inline constexpr UiCode kSignInToInstall{"sign_in_to_install", "Sign in to install games."};
inline constexpr UiCode kLocalOnly{"local_only", "This sign-in only exists in the local environment."};
inline constexpr UiCode kEnterEmail{"enter_email", "Enter an e-mail address."};
inline constexpr UiCode kSignIn{"sign_in", "Sign in to continue."};
inline constexpr UiCode kOffline{"offline", "Can't reach Velmarix. Your installed games still work."};
inline constexpr UiCode kNoKeyring{"no_keyring",
                                   "Velmarix keeps your sign-in in the desktop keyring, and none is running. Start one "
                                   "(GNOME Keyring or KWallet) and sign in again."};
// A sign-in the desktop keyring could not keep: the user did not open it (or
// did not let it make one) when it asked. The service's session has been
// ended again.
inline constexpr UiCode kKeyringNotOpened{
    "keyring_not_opened",
    "The desktop keyring was not opened, so Velmarix could not keep your sign-in. Open the keyring when it asks, "
    "and sign in again."};
// Signed out: the latest renewal of the sign-in was made while the desktop
// keyring was locked, and the window or tool that held it ended before the
// keyring opened, so no one can go on with it.
inline constexpr UiCode kSignInNotKept{"sign_in_not_kept",
                                       "Your sign-in could not be kept while the keyring was locked. Sign in again."};
// The service answered 503 "service_busy" (another change held it) and
// still did once the client had asked again: nothing was changed.
inline constexpr UiCode kServiceBusy{"service_busy", "Velmarix is busy right now. Try again in a moment."};
// A sign-out whose clear of the keyring's entry did not happen: the keyring
// stayed locked, or it refused the clear (the text then carries its words,
// also as the param "detail"); with "_not_sent", the service was not told
// either (as kSignOutNotSent says why).
inline constexpr UiCode kVaultNotCleared{
    "vault_not_cleared",
    "Signed out. The desktop keyring stayed locked, so the ended sign-in is still "
    "kept in it; Velmarix will not use it, and removes it once the keyring opens."};
inline constexpr UiCode kVaultNotClearedNotSent{
    "vault_not_cleared_not_sent",
    "Signed out on this computer. Velmarix could not tell the service to end your sign-in (the service could not be "
    "reached, or another Velmarix window or tool was renewing it), and the desktop keyring stayed locked, so the "
    "ended sign-in is still kept in it; no Velmarix window or tool will use or renew it, and Velmarix removes it once "
    "the keyring opens."};
inline constexpr UiCode kVaultClearFailed{
    "vault_clear_failed",
    "Signed out. The desktop keyring did not remove the ended sign-in, so it is still kept in it; Velmarix will not "
    "use it, and removes it the next time it reads the keyring."};
inline constexpr UiCode kVaultClearFailedNotSent{
    "vault_clear_failed_not_sent",
    "Signed out on this computer. Velmarix could not tell the service to end your sign-in (the service could not be "
    "reached, or another Velmarix window or tool was renewing it), and the desktop keyring did not remove it, so it "
    "is still kept in it; no Velmarix window or tool will use or renew it, and Velmarix removes it the next time it "
    "reads the keyring."};
// A token was not to be had: another window or tool of the user renews the
// shared sign-in, or holds its turn and does not let go. The sign-in stays.
inline constexpr UiCode kSignInBusy{
    "sign_in_busy",
    "Another Velmarix window or tool is renewing your sign-in and has not finished. Try again in a moment."};
// A token was not to be had: the desktop keyring that keeps the sign-in is
// locked, and the sign-in's latest renewal is in it. The sign-in stays, and
// goes on once the keyring opens.
inline constexpr UiCode kKeyringLocked{
    "keyring_locked",
    "Your desktop keyring is locked, and your Velmarix sign-in is kept in it. Open the keyring to go on."};
// A sign-out that forgot the sign-in on this computer, but could not tell the
// service to end it: the service could not be reached, or the renewal of the
// sign-in waited for another window or tool, so no valid token was to be had.
inline constexpr UiCode kSignOutNotSent{
    "sign_out_not_sent",
    "Signed out on this computer. Velmarix could not tell the service to end your sign-in (the service could not be "
    "reached, or another Velmarix window or tool was renewing it); no Velmarix window or tool will renew it again."};
// "other" has no fixed text: its text is the underlying error's.
inline constexpr std::string_view kOtherCode = "other";

// Copies both texts; no params.
UiError ui_error(std::string_view code, std::string_view text);
UiError ui_error(const UiCode& code);
// Takes an already formatted text (the code "other" with an error's text).
UiError ui_error_with_text(std::string_view code, std::string text);

// params[key] = the string value; a key already present is replaced.
UiError with_param(UiError error, std::string_view key, std::string_view value);
UiError with_owned_param(UiError error, std::string_view key, std::string value);

// The JSON form declared above. As a value (command answers and event
// payloads; the keys of an object value come out in ascending order, which is
// the declared order) ...
nlohmann::json serialize_ui_error(const UiError& error);
// ... and as compact text, for an error written inside a larger text document
// (an install-list entry's "error").
std::string serialize_ui_error_text(const UiError& error);

// The rejection of a command: the error's JSON object, never a bare string.
nlohmann::json to_invoke_error(UiError error);

// A failed service call: Auth -> "sign_in", Network -> "offline", a 503
// "service_busy" -> "service_busy", anything else -> "other" with the
// error's display text.
UiError api_error_to_ui(const content::DepotError& error);

// The shared check of the game commands: the id must be a hyphenated UUID of
// 36 bytes (any version, either case), else "unknown_game"; then the channel
// must be exactly "stable", "beta" or "demo", else "unknown_channel".
std::expected<void, UiError> check_game_channel(std::string_view game_id, std::string_view channel);

}  // namespace velmarix::ui
