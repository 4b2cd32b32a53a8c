#pragma once
// A renewal of the tokens that the store refused to save (a locked
// keyring). The service has rotated the tokens already: the refresh token
// the store still holds is spent, and a process that started from it would
// send it, which the service takes for a replay that ends the session for
// every holder. So the renewed tokens stay in use from the cache, and are
// saved as soon as the store takes them: a thread of their own waits for the
// store to announce a change (the keyring opened), and tries again now and
// then without one; the client's destruction tries once more, and so do the
// programs that end without destroying it (save_unsaved_renewal_within).
//
// They are saved only over the spent predecessor they replace, under the
// store's save lock (store_turn.hpp): a sign-in elsewhere, a sign-out's
// clear, or a later renewal (latest_renewal.hpp) that reached the store
// meanwhile is never undone.

#include <chrono>

#include "service/api_client.hpp"

namespace velmarix::service {

// Called with the cache locked, once the store refused the renewal the cache
// now holds (with the store's turn held), or gave one kept aside that it
// could not take yet: it is to be saved as soon as the store takes it. Until then this process holds a lock named after
// the session beside the store's lock file, which the kernel lets go with the process however it ends.
void keep_unsaved_renewal(const ApiClient& client, ApiClient::TokenCache& cache) REQUIRES(cache.mutex);

// Called with the cache locked: nothing is left to save.
void drop_unsaved_renewal(ApiClient::TokenCache& cache) REQUIRES(cache.mutex);

// Called with the store's turn held, for `held`, tokens whose session a
// later renewal is marked for (latest_renewal.hpp) while the open store
// still holds them: whether that renewal is lost. It is when no process
// holds it unsaved (the lock above is free), none is saving (the save lock
// is free), and the store gives no newer tokens of the session (nothing was
// set aside that opens against them). Only tries the locks: false when it
// cannot tell.
bool renewal_lost(TokenStore& store, const StoredTokens& held);

// Tries to save the unsaved renewal now, without asking the user. True when
// nothing is left to save (saved, or no longer this client's to save).
// Takes the store's save lock, then the cache lock: not to be called with
// either held.
bool save_unsaved_renewal(const ApiClient& client);

// The last save on the way out of a process that ends without destroying
// its client (quick_exit): tries save_unsaved_renewal until it succeeds or
// `limit` has passed, trying again each time the store announces a change.
// What it could not save stays set aside in the state folder, where the
// store keeps one (TokenStore::set_aside). True when nothing is left.
bool save_unsaved_renewal_within(const ApiClient& client, std::chrono::milliseconds limit);
// How long a program on its way out gives it: a keyring opened a moment ago
// is saved to, and a locked one holds the quit up no longer than this.
inline constexpr auto kLastSaveWait = std::chrono::milliseconds(1500);

}  // namespace velmarix::service
