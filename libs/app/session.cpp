#include "app/session.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "base/unicode.hpp"
#include "service/endpoints.hpp"
#include "service/sign_in.hpp"
#include "service/tokens.hpp"
#include "service/vault_token_store.hpp"
#include "telemetry/telemetry.hpp"

namespace velmarix::app {
namespace {

constexpr auto kSignInLimit = std::chrono::seconds(300);
constexpr const char* kClientName = "launcher";

bool counts_as_offline(const content::DepotError& error) {
  if (error.is<content::DepotError::Network>()) return true;
  if (const auto* server = error.get_if<content::DepotError::Server>()) return server->status >= 500;
  return false;
}

// Whether a token was not to be had for now, the session itself going on:
// its renewal waits for another process of the user, or for the desktop
// keyring to open (it keeps the renewal another process made).
bool renewal_held_up(const content::DepotError& error) {
  return service::renewal_unfinished(error) || service::keyring_locked(error);
}

// Whether a failed profile request still leaves the user signed in: only a
// service that cannot answer (unreachable, or failing with a 5xx) keeps the
// user signed in and offline, and so does a renewal of the tokens that is
// held up (it ends nothing); a refusal of any other kind (an expired
// session, 403, 404, an answer that does not read) signs the user out. A
// session kept while the renewal waits goes on with the profile the window
// shows already (look_at_session).
bool keeps_session(const content::DepotError& error) { return counts_as_offline(error) || renewal_held_up(error); }

// A failure of the session's commands as the page shows it. Where no keyring
// runs, the vault's own text names D-Bus and its launcher: the page says in
// plain words where the sign-in is kept instead.
ui::UiError session_error(const content::DepotError& error) {
  if (service::VaultTokenStore::unavailable(error)) return ui::ui_error(ui::kNoKeyring);
  if (service::VaultTokenStore::locked(error)) return ui::ui_error(ui::kKeyringLocked);
  if (service::renewal_unfinished(error)) return ui::ui_error(ui::kSignInBusy);
  return ui::api_error_to_ui(error);
}

// A failed sign-in as the page shows it. A keyring that stayed locked was
// asked to open and was not (its question dismissed): the vault's own text
// would name a D-Bus object path instead.
ui::UiError sign_in_error(const content::DepotError& error) {
  if (service::VaultTokenStore::locked(error)) return ui::ui_error(ui::kKeyringNotOpened);
  return session_error(error);
}

void emit_session_changed(AppHandle& app, const std::expected<void, ui::UiError>& outcome) {
  nlohmann::json payload;
  if (outcome) {
    payload = {{"ok", true}};
  } else {
    payload = {{"message", ui::serialize_ui_error(outcome.error())}, {"ok", false}};
  }
  app.shell().emit("session-changed", payload);
}

}  // namespace

namespace {

// The rest of the session once sign-in and profile are known, from and into
// the settings (held by the caller): the telemetry account, the remembered
// user, the consent.
void settle_session(Client& client, Settings& settings, std::optional<service::Me> profile, SessionState& state) {
  std::optional<std::string> account;
  if (profile) {
    account = profile->id;
  } else if (state.signed_in && settings.last_user) {
    account = settings.last_user->id;
  }
  client.telemetry->set_account(account);
  if (profile) {
    settings.last_user =
        LastUser{profile->id, profile->display_name.value_or(""), profile->roles, !profile->studios.empty()};
    settings.share_play_data = profile->consent.analytics;
    client.telemetry->consent_analytics.store(profile->consent.analytics);
  }
  if (!state.signed_in) settings.last_user.reset();
  client.user.set(profile);
  state.user = std::move(profile);
  state.last_user = settings.last_user;
  auto current = client.telemetry->account();
  state.consent_asked =
      !current || std::find(settings.consent_asked_accounts.begin(), settings.consent_asked_accounts.end(), *current) !=
                      settings.consent_asked_accounts.end();
  state.share_play_data = settings.share_play_data;
}

// The profile the window shows already, when the tokens are known to be of
// its user.
std::optional<service::Me> remembered_profile(Client& client) {
  auto account = service::session_account(*client.api);
  if (!account) return std::nullopt;
  return client.user.with([&](const std::optional<service::Me>& user) -> std::optional<service::Me> {
    if (user && user->id == *account) return user;
    return std::nullopt;
  });
}

// One look at the session; nothing when a sign-in or a sign-out changed the
// session while the service was asked, whose answer then belongs to the old
// one. The check is made under the settings lock that the write of the
// settings also holds: a sign-out that ends the session after it writes the
// settings itself afterwards, so the sign-out has the last word either way.
std::optional<SessionState> look_at_session(Client& client) {
  SessionState state;
  const std::uint64_t generation = service::session_generation(*client.api);
  const bool has_meta = client.meta.with([](const auto& meta) { return meta.has_value(); });
  if (!has_meta) {
    auto meta = service::get_meta(*client.api);
    if (meta) {
      client.meta.set(std::move(*meta));
    } else if (meta.error().is<content::DepotError::Network>()) {
      state.online = false;
    }
  }

  std::optional<service::Me> profile;
  bool signed_in = service::is_signed_in(*client.api);
  if (signed_in) {
    auto me = service::get_me(*client.api);
    if (me) {
      profile = std::move(*me);
    } else {
      signed_in = keeps_session(me.error());
      if (counts_as_offline(me.error())) state.online = false;
      // The profile asked for before, while it is the same user's: a
      // renewal held up elsewhere changes nothing about who is signed in.
      if (renewal_held_up(me.error())) profile = remembered_profile(client);
    }
  }
  state.signed_in = signed_in;

  // The profile names the user of tokens whose entry in the vault did not.
  if (profile) service::confirm_account(*client.api, generation, profile->id);

  bool current = false;
  client.settings.with([&](Settings& settings) {
    if (service::session_generation(*client.api) != generation) return;
    current = true;
    client.signed_in_hint.store(signed_in);
    // The page asks for the session on every reload: the settings file is
    // written (and synced) only when what it keeps changed, not each time.
    const Settings before = settings;
    settle_session(client, settings, std::move(profile), state);
    if (settings != before) (void)save_settings(client.state_dir, settings);
  });
  if (!current) return std::nullopt;
  return state;
}

// Every look that comes back empty saw a sign-in or a sign-out happen, so
// the next one looks at a session that has started since.
SessionState settle_current_session(Client& client) {
  for (;;) {
    if (auto state = look_at_session(client)) return std::move(*state);
  }
}

}  // namespace

SessionState refresh_session(Client& client) {
  // The page looks at the session first thing: the start's one question
  // about a locked keyring comes with that look, off the event loop.
  if (!client.vault_asked.exchange(true)) service::load_tokens_asking_user(*client.api);
  SessionState state = settle_current_session(client);
  // Signed out: whether only for a locked keyring, which the page's next
  // look for a token is to hear of.
  client.sign_in_may_be_locked.store(!state.signed_in && service::kept_behind_lock(*client.api));
  return state;
}

void follow_session_change(AppHandle& app, Client& client) {
  (void)settle_current_session(client);
  // A session lost with a renewal no one holds: the one change the user
  // did not make and would not understand unsaid.
  if (service::take_renewal_lost(*client.api)) {
    emit_session_changed(app, std::unexpected(ui::ui_error(ui::kSignInNotKept)));
    return;
  }
  emit_session_changed(app, {});
}

void listen_for_session_changes(AppHandle& app, const std::shared_ptr<Client>& client) {
  std::weak_ptr<Client> weak = client;
  // Called on a token caller's or a refresh's thread, which must not wait
  // for the profile: the blocking pool follows the change. A refresh's
  // thread holds the service client, not the handle, and may call this
  // after the handle's teardown: the link then skips it. The task posted
  // uses the handle freely, for the teardown waits for the blocking pool.
  service::set_session_listener(*client->api, [link = app.link(), weak] {
    if (weak.expired()) return;
    (void)link->with([&weak](AppHandle& handle) {
      handle.runtime().detach_blocking([handle = &handle, weak] {
        if (auto owner = weak.lock()) follow_session_change(*handle, *owner);
      });
    });
  });
}

std::optional<SessionState> session_at_once(Client& client) {
  if (!client.meta.with([](const auto& meta) { return meta.has_value(); })) return std::nullopt;
  if (!service::known_signed_out(*client.api)) return std::nullopt;
  SessionState state;
  bool settled = false;
  (void)client.settings.try_with([&](Settings& settings) {
    // A remembered user would be forgotten now, which writes the settings.
    if (settings.last_user) return;
    client.signed_in_hint.store(false);
    settle_session(client, settings, std::nullopt, state);
    settled = true;
  });
  if (!settled) return std::nullopt;
  return state;
}

void record_logged_in(Client& client) {
  const std::uint64_t generation = service::session_generation(*client.api);
  if (auto me = service::get_me(*client.api)) {
    // The profile belongs to the session signed in just now, which a
    // sign-out may have ended while it was asked for. Checked under the
    // settings lock, as in look_at_session: a sign-out that ends the session
    // after the check clears the account after the set.
    client.settings.with([&](Settings&) {
      if (service::session_generation(*client.api) == generation) client.telemetry->set_account(me->id);
    });
  }
  client.telemetry->record("client.logged_in", std::nullopt, std::nullopt, nlohmann::json::object());
  (void)client.telemetry->flush(*client.api, true);
}

std::expected<std::string, ui::UiError> sign_in(AppHandle& app, const std::shared_ptr<Client>& client) {
  auto pending = service::start_sign_in(client->web_url, client->install_id, kClientName);
  if (!pending) return std::unexpected(ui::ui_error_with_text("other", pending.error().message()));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  client->sign_in_flag.with([&](std::shared_ptr<std::atomic<bool>>& current) {
    if (current) current->store(true);
    current = flag;
  });
  // A browser that fails may say so long after (its handler can run as long
  // as the browser): only while this sign-in still waits is the window told.
  auto waiting = std::make_shared<std::atomic<bool>>(true);
  const std::string address = pending->url;
  // The browser's failure and the sign-in's end come from threads that may
  // outlive the handle: they reach the window through its link.
  auto not_opened = [link = app.link(), flag, waiting, address] {
    if (waiting->load() && !flag->load()) link->emit("sign-in-browser-failed", {{"url", address}});
  };
  if (auto opened = app.shell().open_url(address, not_opened); !opened) not_opened();
  std::thread([link = app.link(), pending = std::move(*pending), flag, waiting, client]() mutable {
    auto code = service::wait_for_sign_in(pending, kSignInLimit, flag.get());
    waiting->store(false);
    std::expected<void, ui::UiError> outcome;
    if (code) {
      auto tokens = service::exchange_code(*client->api, *code, pending.code_verifier);
      if (tokens) {
        client->signed_in_hint.store(true);
        record_logged_in(*client);
      } else {
        if (tokens.error().is<content::DepotError::Cancelled>()) return;
        outcome = std::unexpected(sign_in_error(tokens.error()));
      }
    } else {
      if (code.error().is<content::DepotError::Cancelled>()) return;
      outcome = std::unexpected(ui::api_error_to_ui(code.error()));
    }
    pending.listener.reset();
    (void)link->with([&outcome](AppHandle& app) { emit_session_changed(app, outcome); });
  }).detach();
  return address;
}

void sign_in_cancel(Client& client) {
  std::shared_ptr<std::atomic<bool>> flag = client.sign_in_flag.with(
      [](std::shared_ptr<std::atomic<bool>>& current) { return std::exchange(current, nullptr); });
  if (flag) flag->store(true);
}

std::expected<std::optional<ui::UiError>, ui::UiError> sign_out_task(Client& client) {
  (void)client.telemetry->flush(*client.api, true);
  client.telemetry->set_account(std::nullopt);
  const service::SignOut outcome = service::sign_out(*client.api);
  client.signed_in_hint.store(service::is_signed_in(*client.api));
  const content::Status& revoked = outcome.revoked;
  // The service was not told: it could not be reached, or no token was to
  // be had while another process renewed the tokens. The session stays live
  // there until it runs out; only the mark keeps this computer's other
  // processes from renewing it, and a mark that could not be written is
  // said instead.
  const bool not_sent =
      !revoked && (service::renewal_unfinished(revoked.error()) || revoked.error().is<content::DepotError::Network>());
  if (!revoked && !not_sent) return std::unexpected(ui::ui_error_with_text("other", revoked.error().message()));
  // The session has ended here whatever the vault did: the tokens it kept
  // are never used again, so the sign-out stands, and the message says what
  // was left behind, and why: the service not told, the keyring's entry not
  // cleared, or both.
  std::optional<ui::UiError> left;
  if (!outcome.cleared && service::VaultTokenStore::unavailable(outcome.cleared.error())) {
    return std::unexpected(ui::ui_error(ui::kNoKeyring));
  }
  if (not_sent && !outcome.marked) {
    left = ui::ui_error_with_text("other",
                                  "Signed out on this computer, but Velmarix could not tell the service to end your "
                                  "sign-in, and other Velmarix windows or tools may still renew it: " +
                                      outcome.marked.error().message());
  } else if (!outcome.cleared && service::VaultTokenStore::locked(outcome.cleared.error())) {
    left = ui::ui_error(not_sent ? ui::kVaultNotClearedNotSent : ui::kVaultNotCleared);
  } else if (!outcome.cleared) {
    const ui::UiCode& code = not_sent ? ui::kVaultClearFailedNotSent : ui::kVaultClearFailed;
    const std::string detail = outcome.cleared.error().message();
    left =
        ui::with_owned_param(ui::ui_error(code.code, std::string(code.text) + " (" + detail + ")"), "detail", detail);
  } else if (not_sent) {
    left = ui::ui_error(ui::kSignOutNotSent);
  }
  client.user.set(std::nullopt);
  client.settings.with([&](Settings& settings) {
    // A session refresh that settled while the revoke was on its way came
    // before the revoke ended the session, and put the account back.
    client.telemetry->set_account(std::nullopt);
    settings.last_user.reset();
    (void)save_settings(client.state_dir, settings);
  });
  return left;
}

bool acceptable_email(std::string_view email) {
  if (email.size() > 254 || email.find('@') == std::string_view::npos) return false;
  return !base::has_control(email);
}

std::expected<void, ui::UiError> dev_sign_in_task(Client& client, const std::string& email) {
  const bool local =
      client.meta.with([](const std::optional<service::Meta>& meta) { return meta && meta->env == "local"; });
  if (!local) return std::unexpected(ui::ui_error(ui::kLocalOnly));
  if (!acceptable_email(email)) return std::unexpected(ui::ui_error(ui::kEnterEmail));
  auto tokens = service::dev_login(*client.api, email, client.install_id, kClientName);
  if (!tokens) return std::unexpected(sign_in_error(tokens.error()));
  client.signed_in_hint.store(true);
  record_logged_in(client);
  return {};
}

std::expected<std::optional<std::string>, ui::UiError> access_token_task(Client& client) {
  auto token = service::valid_access_token(*client.api, false);
  // Signed out only until the keyring opens: the page says so, and asks
  // again until the token comes.
  const bool behind_lock = token && !*token && service::kept_behind_lock(*client.api);
  client.sign_in_may_be_locked.store(behind_lock);
  if (behind_lock) return std::unexpected(ui::ui_error(ui::kKeyringLocked));
  if (token) return std::move(*token);
  if (token.error().is<content::DepotError::Auth>()) {
    client.signed_in_hint.store(false);
    return std::optional<std::string>{};
  }
  return std::unexpected(session_error(token.error()));
}

}  // namespace velmarix::app
