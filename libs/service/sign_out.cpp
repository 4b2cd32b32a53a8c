#include "service/sign_out.hpp"

#include "base/json_value.hpp"
#include "service/ended_sessions.hpp"
#include "service/store_turn.hpp"
#include "service/tokens.hpp"

#include <chrono>
#include <optional>

namespace velmarix::service {

namespace {

// A POST to `path` with the JSON body `body`, carrying `bearer` when given;
// the service's answer as the request routine reads it.
std::expected<HttpResponse, HttpFailure> post(const ApiClient& client, std::string_view path,
                                              const nlohmann::json& body, const std::string* bearer) {
  const std::string url = client.base() + std::string(path);
  const std::string text = base::json::write_sorted(body);
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  if (bearer) request.headers.push_back("Authorization: Bearer " + *bearer);
  request.headers.push_back("Content-Type: application/json");
  request.body = text;
  request.body_limit = kAnswerLimit;
  return send_retrying_busy(client, request);
}

// The revoke sent with `bearer`. A 401 says the session is over already.
content::Status send_revoke(const ApiClient& client, const std::string& bearer) {
  auto response = post(client, "/v1/auth/client/revoke", nlohmann::json::object(), &bearer);
  if (!response) return std::unexpected(network_error(response.error()));
  auto text = answer_text(*response);
  if (!text && !text.error().is<content::DepotError::Auth>()) return std::unexpected(text.error());
  return {};
}

// The cached access token, while the cache holds the session of `leaving`
// and the token has not expired.
std::optional<std::string> held_token(const ApiClient& client, const StoredTokens& leaving) {
  auto& cache = client.token_cache();
  platform::MutexLock lock(cache.mutex);
  if (!cache.tokens || !same_session(*cache.tokens, leaving)) return std::nullopt;
  if (cache.tokens->access_expires_at <= client.now()) return std::nullopt;
  return cache.tokens->access_token;
}

// Ends the session of `leaving` at the service, whatever the cache holds by
// now. The token logic hands out the cache's token, which may be another
// session's: one another window signed in while this one, idle, held an
// expired token (it takes that sign-in as its own), whose revoke would end
// that window's session and leave this one live. And it fails a renewal
// whose save the keyring refused, though the renewed tokens are held.
content::Status revoke(const ApiClient& client, const StoredTokens& leaving) {
  auto token = valid_access_token(client, false);
  if (auto bearer = held_token(client, leaving)) {
    auto revoked = send_revoke(client, *bearer);
    // Refused at once: the token may have run out on the service's clock.
    // A renewal of the same session is tried once.
    if (revoked || !revoked.error().is<content::DepotError::Auth>()) return revoked;
    (void)valid_access_token(client, true, *bearer);
    auto renewed = held_token(client, leaving);
    if (!renewed || *renewed == *bearer) return {};
    return send_revoke(client, *renewed);
  }
  // Nothing this client can do about these: the session was over already
  // (Auth), the service is out of reach, or another process holds the turn
  // of a renewal.
  if (!token && (token.error().is<content::DepotError::Auth>() || token.error().is<content::DepotError::Network>() ||
                 renewal_unfinished(token.error()))) {
    if (token.error().is<content::DepotError::Auth>()) return {};
    return std::unexpected(token.error());
  }
  // The cache holds another session now, and the one signed out is renewed
  // here alone, for its revoke only; its tokens are not kept. A refresh
  // token another process has spent since is taken for a replay, which ends
  // the session as well.
  if (leaving.refresh_token.empty()) return {};
  auto response = post(client, "/v1/auth/client/refresh", {{"refresh_token", leaving.refresh_token}}, nullptr);
  if (!response) return std::unexpected(network_error(response.error()));
  if (response->status == 401 || response->status == 403) return {};
  auto answer = read_token_response(*response);
  if (!answer) return std::unexpected(answer.error());
  return send_revoke(client, answer->access_token);
}

}  // namespace

SignOut sign_out(const ApiClient& client) {
  SignOut outcome;
  TokenStore* store = client.store();
  auto& cache = client.token_cache();
  // The session signed out is the one this client holds as the user asks:
  // whatever the revoke's token call takes from the store meanwhile is not
  // that one.
  std::optional<StoredTokens> leaving;
  if (store) {
    platform::MutexLock lock(cache.mutex);
    leaving = cache.tokens;
  }
  if (leaving) {
    outcome.revoked = revoke(client, *leaving);
  } else {
    // Nothing held yet: the revoke's token call reads the store, and the
    // session it finds there is the one signed out.
    auto answer = request_json(client, "POST", "/v1/auth/client/revoke", nlohmann::json::object());
    if (!answer && !answer.error().is<content::DepotError::Auth>()) outcome.revoked = std::unexpected(answer.error());
    if (store) {
      platform::MutexLock lock(cache.mutex);
      leaving = cache.tokens;
    }
  }
  if (!store) return outcome;
  // Marked at once, before the turn is waited for: every process of the
  // user learns that the session is over, whatever renewal of it it holds,
  // also when the store cannot be cleared now (a locked keyring) and when
  // this process cannot read the newer tokens another one renewed. A
  // renewal elsewhere then drops its answer instead of saving it, and a
  // sign-out elsewhere whose revoke was refused stops waiting for the turn.
  if (leaving) outcome.marked = mark_session_ended(*store, *leaving);
  // The sign-out goes on without its turn when it cannot have it. A revoke
  // that could not wait for a renewal's turn has learnt that the turn is
  // held: waiting for it again would be in vain.
  const bool turn_held = !outcome.revoked && renewal_unfinished(outcome.revoked.error());
  const StoreTurn turn = take_turn(*store, turn_held ? std::chrono::milliseconds(0) : user_turn_wait(cache));
  // Cache and store are emptied under one hold of the lock: a request in
  // between would otherwise load the old tokens back into the cache.
  platform::MutexLock lock(cache.mutex);
  if (leaving) cache.signed_out = leaving;
  cache.tokens.reset();
  cache.store_empty_at.reset();
  cache.spent_in_store.reset();
  cache.held_none = true;
  ++cache.session;
  // The store is cleared of the session signed out. Another one saved there
  // meanwhile (a sign-in elsewhere, maybe of another account, which this
  // window had not seen yet) is not this sign-out's to end: it stays, and
  // its own windows stay signed in. The read may ask the user to unlock, as
  // a sign-out may, once; the clear then needs no question of its own.
  auto stored = store->load(AskUser::yes);
  if (!leaving && !outcome.revoked && stored && *stored && !session_ended(*store, **stored)) {
    // This client held no session, and could not read the store's (its read
    // failed): that session was neither revoked nor marked, and it stays.
    const std::string why = outcome.revoked.error().message();
    outcome.marked = std::unexpected(content::DepotError::Other{"no sign-in was held here to mark as ended: " + why});
    outcome.cleared = std::unexpected(
        content::DepotError::Other{"the sign-in kept in the credential vault stays: it could not be read: " + why});
  } else if (stored && *stored && (!leaving || !same_session(**stored, *leaving)) && !session_ended(*store, **stored)) {
    outcome.cleared = {};
  } else {
    outcome.cleared = store->clear(AskUser::no);
  }
  return outcome;
}

content::Status revoke_session(const ApiClient& client) {
  SignOut outcome = sign_out(client);
  if (!outcome.cleared) return outcome.cleared;
  return outcome.revoked;
}

}  // namespace velmarix::service
