#pragma once
// The sessions signed out on this computer, as every process of the user
// that shares a token store sees them. A sign-out whose clear the store
// refused (a locked keyring) leaves the ended tokens in the store, and
// another process may hold them in memory still: each process that reads
// tokens from the store, or is about to renew or keep them, first asks
// whether they are ended, and drops them instead of handing them out.
//
// Kept beside the store's lock file (TokenStore::lock_file), named after it
// with ".ended": one line per ended session, the BLAKE3 of its refresh token
// (of its access token where it has none), the last few sessions only. A
// name of the token, never the token. Nothing is kept for a store without a
// lock file: no other process shares it. Any thread; a process that marks
// holds the store's turn, so marks are not lost to a concurrent mark.

#include "service/account.hpp"
#include "service/token_store.hpp"

namespace velmarix::service {

// Marks the session of `tokens` as ended. Best effort: a mark that cannot be
// written leaves the sign-out as it was (this process still never takes the
// tokens back).
void mark_session_ended(const TokenStore& store, const StoredTokens& tokens);

// Whether the session of `tokens` was signed out on this computer.
bool session_ended(const TokenStore& store, const StoredTokens& tokens);

}  // namespace velmarix::service
