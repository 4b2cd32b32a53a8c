#pragma once
// The sign-in session: who is signed in and whether the service can be
// reached (the `session` command), the browser sign-in with its waiting
// thread and cancel flag, the development sign-in of the local environment,
// the access token for the page's own calls, and the sign-out.
//
// Every function here that talks to the service runs off the event-loop
// thread (the blocking pool or the sign-in thread); sign_in and
// sign_in_cancel only swap the cancel flag and start the thread. No Client
// mutex is held during a service request. Lock order as in Client.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/client.hpp"
#include "base/json.hpp"
#include "service/account.hpp"
#include "ui/ui_error.hpp"

namespace velmarix::app {

struct SessionState {
  bool signed_in = false;
  bool online = true;
  std::optional<service::Me> user;
  std::optional<LastUser> last_user;
  bool consent_asked = true;
  bool share_play_data = false;

  // The `session` command's answer; an absent user or last user is null.
  static constexpr auto json_record() {
    namespace json = base::json;
    return json::record("SessionState", json::field("signed_in", &SessionState::signed_in),
                        json::field("online", &SessionState::online),
                        json::field("user", &SessionState::user, json::required),
                        json::field("last_user", &SessionState::last_user, json::required),
                        json::field("consent_asked", &SessionState::consent_asked),
                        json::field("share_play_data", &SessionState::share_play_data));
  }
};

// The `session` command's body; never fails.
SessionState refresh_session(Client& client);

// Follows a session that changed without this client's sign-in or sign-out
// (another process of the user signed in to another account, or the service
// ended the session): profile, consent, remembered user and telemetry
// account as after a sign-in, then "session-changed" tells the window.
void follow_session_change(AppHandle& app, Client& client);

// Has the token logic's changes of the session followed on the blocking
// pool (follow_session_change) for as long as `client` lives.
void listen_for_session_changes(AppHandle& app, const std::shared_ptr<Client>& client);

// The session as refresh_session would give it, when that needs neither the
// service, the token store, a write of the settings nor a wait for a lock:
// signed out with the service's metadata already known. Otherwise nothing.
std::optional<SessionState> session_at_once(Client& client);

// After a sign-in: the account from the profile, "client.logged_in", and an
// upload of the queue.
void record_logged_in(Client& client);

// Starts a browser sign-in: the page opens, a thread waits for the callback
// (at most 300 s) and reports through "session-changed". Answers at once,
// with the sign-in page's address, which the window offers to open by hand.
// When no browser opens it (no handler can be started, or the handler or
// the browser fails), "sign-in-browser-failed" tells the window so, with
// that address, while the sign-in still waits; the wait goes on, for the
// address can be opened by hand.
std::expected<std::string, ui::UiError> sign_in(AppHandle& app, const std::shared_ptr<Client>& client);
void sign_in_cancel(Client& client);

// Signs out; answers what the user should hear of a sign-out that stands
// although the credential vault kept the ended session's tokens, or the
// service could not be told to end the session (unreachable, or a renewal
// elsewhere held the token up).
std::expected<std::optional<ui::UiError>, ui::UiError> sign_out_task(Client& client);
std::expected<void, ui::UiError> dev_sign_in_task(Client& client, const std::string& email);
std::expected<std::optional<std::string>, ui::UiError> access_token_task(Client& client);

// An address the development sign-in accepts: at most 254 bytes, an "@", no
// control character (below U+0020, U+007F to U+009F).
bool acceptable_email(std::string_view email);

}  // namespace velmarix::app
