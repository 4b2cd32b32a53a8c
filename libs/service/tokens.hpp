#pragma once
// The token logic of the ApiClient: the valid access token for every request
// (refreshed shortly before it expires, or forced after a 401), the storing
// of the tokens a sign-in returns, whether a user is signed in and the two
// sign-in exchanges (the sign-out is in sign_out.hpp, included here for its
// callers). See ApiClient for the locking: every call into the token store is
// made with the client's token-cache lock held, so the store sees one call at
// a time and the cache and the store never end up holding different sessions.
// No call holds the lock across an exchange with the service: a refresh asks
// the token endpoint on a thread of its own without it, during which a token
// that has not expired yet is still handed out and only callers that need the
// new one wait; a sign-in or sign-out takes it after its exchange, to keep or
// forget the tokens. The store never asks the user for access (to unlock a
// keyring) except for the user's own actions: the start
// (load_tokens_asking_user), a sign-in and a sign-out.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "service/account.hpp"
#include "service/api_client.hpp"
#include "service/sign_out.hpp"
#include "content/error.hpp"

namespace velmarix::service {

// The access token a request should carry: none without credentials or
// stored tokens; refreshed when it expires within 60 s, or when `force` is
// set. A refused refresh forgets the tokens and fails with Auth. One refresh
// runs at a time: while it waits for the service, an unforced call gets the
// cached token as long as it has not expired, and waits for the refresh only
// after that; a forced call waits for it. While the refresh waits for its
// turn at the store (another process of the user renews the tokens, or holds
// the turn and does not let go), the unforced call that started it gets the
// cached token too, and the turn is waited for 10 s at most, counted from
// when the refresh began to wait for it, not once per call: a call that
// would wait past that fails with an error that renewal_unfinished
// (store_turn.hpp) names, at once when the turn has been waited for that
// long already, and keeps the tokens. A turn that cannot be had at all (no place for the lock,
// another user's entry at its name) fails the refresh with a message that
// names the path.
//
// `rejected` is the token a 401 answer refused. A forced call that finds
// another token in the cache returns that one without refreshing: another
// request met the same 401 and refreshed first, and refreshing again would
// make the service drop the token just handed to it. With `rejected` empty a
// forced call always refreshes.
//
// Before a refresh the store is read: tokens another process of the user put
// there since (its own refresh of the same session) are taken instead, and
// so are they when the service refuses the cached refresh token. Tokens there
// of another account, or of one not named (an older build wrote them), are
// that process's sign-in: they are taken as a new session (the session count
// moves) and the session listener is told. So are tokens the store holds
// after this client held none (another process signed in), and the end of a
// session the service refused. Tokens of a session this client, or another
// process of the user, signed out are never taken back, nor renewed, nor
// handed out from the cache, whatever renewal of the session they are.
//
// A refresh keeps its answer only while the store still holds the session it
// renewed: a sign-in elsewhere that went on without waiting for the refresh's
// turn saved its own session there, which the answer must not replace. The
// answer is then dropped and the stored session taken, as a new one.
//
// A renewal the store refuses to save (a locked keyring) still gives the new
// token: the service has spent the old one. The new tokens serve from the
// cache and are saved once the store takes them (unsaved_renewal.hpp). A
// refresh token that a renewal in another process has spent
// (latest_renewal.hpp) is never sent: while the store cannot be read for its
// lock, the call fails with an error that keyring_locked (token_store.hpp)
// names, unless the cached token has not expired and the call is not forced,
// and the next call after the keyring opens carries on with the stored
// renewal, or with the one its process set aside in the state folder
// (sealed_renewal.hpp). Where neither has it and no process holds it, the
// renewal is lost: the session ends (the listener hears of it, and
// take_renewal_lost says why) and the call fails with Auth.
//
// Once `cancel` (when given) is true the call ends with Cancelled, also while
// it waits for its own refresh or another caller's. The refresh itself runs
// to its end and keeps what the service answered: the next call that needs a
// token waits for that same refresh.
//
// With `account` given, a token goes out only if the tokens are known to be
// that user's; otherwise the call fails with Auth.
content::Result<std::optional<std::string>> valid_access_token(const ApiClient& client, bool force,
                                                               std::string_view rejected = {},
                                                               const std::atomic<bool>* cancel = nullptr,
                                                               std::optional<std::string_view> account = std::nullopt);

// The answer valid_access_token(client, false) would give, when it can be
// had at once: without credentials, a fixed token, or a cached token that
// serves as it is, or none when the store was found empty a few seconds ago
// at most. None whenever the answer needs the token store (nothing known, or
// known too long ago), a refresh, or a wait for the cache lock, so a thread
// that must never wait for the service or the credential vault may call it.
std::optional<std::optional<std::string>> cached_access_token(const ApiClient& client);

// Reads the token store into the cache, letting the store ask the user for
// access (a locked keyring's unlock dialog): the one question of the start.
// Every other read never asks. Nothing happens when tokens are cached.
void load_tokens_asking_user(const ApiClient& client);

// Keeps the tokens of a sign-in (Stored credentials only), as a new session
// with an id of its own (store_turn.hpp); the store may ask the user for
// access, as a sign-in is the user's own action.
content::Status store_tokens(const ApiClient& client, const TokenResponse& answer);

// Whether tokens are cached or stored. Never fails: a store that cannot be
// read counts as signed out.
bool is_signed_in(const ApiClient& client);

// Whether the client is known to be signed out without reading the token
// store or waiting for the cache lock: no credentials, or Stored ones with
// nothing cached and the store found empty a few seconds ago at most. False
// when it cannot tell.
bool known_signed_out(const ApiClient& client);

// The token cache's count of sessions (a sign-in, a sign-out and a refused
// refresh each start one), for a caller that must tell whether what it
// learnt still belongs to the current session. Never waits: the cache lock
// is held across calls into the token store, which may wait on the user.
std::uint64_t session_generation(const ApiClient& client);

// The user the cached tokens are known to be of; none when nothing is cached
// or the tokens do not say (an older build stored them). Waits for the cache
// lock.
std::optional<std::string> session_account(const ApiClient& client);

// Names the user of tokens whose store entry did not (an older build wrote
// it), once the service's profile, asked for with them in session `session`,
// has named them. Nothing changes if the session has moved on since.
void confirm_account(const ApiClient& client, std::uint64_t session, std::string_view account);

// Whether no tokens are held because the store keeps them behind a locked
// keyring: signed out until the user opens it. Asks the user nothing; waits
// for the cache lock.
bool kept_behind_lock(const ApiClient& client);

// Whether the session ended because its latest renewal, made while the
// keyring was locked, was lost with the process that made it (no one holds
// it, and none was kept aside): asked once by the session listener, which
// then tells the user why they are signed out. Clears the answer.
bool take_renewal_lost(const ApiClient& client);

// The function to call when the token logic changed the session on its own
// (see valid_access_token). It is called with no lock of the client's held,
// on the thread that made the change (a token caller or a refresh), so it
// hands its work on instead of doing it there.
void set_session_listener(const ApiClient& client, std::function<void()> listener);

// How long a user's action (a sign-in, a sign-out) may still wait for the
// store's turn: what is left of the user's wait since a refresh began to
// wait for it, all of it when none waits. Takes the cache lock.
std::chrono::milliseconds user_turn_wait(ApiClient::TokenCache& cache);

// is_signed_in for a caller that holds the cache lock already.
bool holds_tokens(const ApiClient& client, ApiClient::TokenCache& cache) REQUIRES(cache.mutex);

// The two sign-ins fail before asking the service when the store cannot be
// reached at all (TokenStore::reachable): the session it would start could
// not be kept.
//
// Exchanges the browser sign-in's code for tokens and keeps them.
content::Result<TokenResponse> exchange_code(const ApiClient& client, std::string_view code,
                                             std::string_view code_verifier);

// The development sign-in; keeps the tokens it returns.
content::Result<TokenResponse> dev_login(const ApiClient& client, std::string_view email, std::string_view install_id,
                                         std::string_view client_name);

}  // namespace velmarix::service
