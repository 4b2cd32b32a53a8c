#include "service/sign_out.hpp"

#include "service/ended_sessions.hpp"
#include "service/store_turn.hpp"
#include "service/tokens.hpp"

#include <chrono>
#include <optional>

namespace velmarix::service {

SignOut sign_out(const ApiClient& client) {
  SignOut outcome;
  auto answer = request_json(client, "POST", "/v1/auth/client/revoke", nlohmann::json::object());
  if (!answer && !answer.error().is<content::DepotError::Auth>()) outcome.revoked = std::unexpected(answer.error());
  TokenStore* store = client.store();
  if (!store) return outcome;
  auto& cache = client.token_cache();
  // The session signed out is the one the revoke went out for.
  std::optional<StoredTokens> leaving;
  {
    platform::MutexLock lock(cache.mutex);
    leaving = cache.tokens;
  }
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
  if (stored && *stored && (!leaving || !same_session(**stored, *leaving)) && !session_ended(*store, **stored)) {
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
