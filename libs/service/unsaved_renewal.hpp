#pragma once
// A renewal of the tokens that the store refused to save (a locked
// keyring). The service has rotated the tokens already: the refresh token
// the store still holds is spent, and a process that started from it would
// send it, which the service takes for a replay that ends the session for
// every holder. So the renewed tokens stay in use from the cache, and are
// saved as soon as the store takes them: a thread of their own waits for the
// store to announce a change (the keyring opened), and tries again now and
// then without one; the client's destruction tries once more.
//
// They are saved only over the spent predecessor they replace, under the
// store's save lock (store_turn.hpp): a sign-in elsewhere, a sign-out's
// clear, or a later renewal (latest_renewal.hpp) that reached the store
// meanwhile is never undone.

#include "service/api_client.hpp"

namespace velmarix::service {

// Called with the cache locked, once the store refused the renewal the cache
// now holds: it is to be saved as soon as the store takes it.
void keep_unsaved_renewal(const ApiClient& client, ApiClient::TokenCache& cache) REQUIRES(cache.mutex);

// Tries to save the unsaved renewal now, without asking the user. True when
// nothing is left to save (saved, or no longer this client's to save).
// Takes the store's save lock, then the cache lock: not to be called with
// either held.
bool save_unsaved_renewal(const ApiClient& client);

}  // namespace velmarix::service
