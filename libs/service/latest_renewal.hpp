#pragma once
// The latest renewal of each session, as every process of the user that
// shares a token store knows it without reading the store. The service
// takes a refresh token for good once: one sent again is a replay, which
// ends the session for every holder. A process whose store cannot be read
// (a locked keyring) cannot see that another process renewed the session
// meanwhile; this mark tells it that the refresh token it holds is spent, so
// that it waits for the store instead of sending it.
//
// Kept beside the store's lock file (TokenStore::lock_file), named after it
// with ".latest", owner-only: one line per session, its name (session_name
// in store_turn.hpp) and a digest of the refresh token of its latest
// renewal, the last few sessions only. Names and digests, never a token.
// Nothing is kept for a store without a lock file: no other process shares
// it. Written only by a renewal, which holds the store's turn; read by any
// thread.

#include "content/error.hpp"
#include "service/account.hpp"
#include "service/token_store.hpp"

namespace velmarix::service {

// Marks `tokens` as the latest renewal of their session. A mark that cannot
// be written fails with a message that names the file, and takes the
// session's older mark away with it (the whole file, where it cannot be
// written without that line): left in place, it would take the refresh
// token of this renewal for spent and hold up every later one.
content::Status mark_latest_renewal(const TokenStore& store, const StoredTokens& tokens);

// Whether a later renewal of the session of `tokens` is marked than the one
// they hold: their refresh token is spent. False when nothing is marked for
// the session (a sign-in's first tokens, an older build's renewal).
bool renewed_since(const TokenStore& store, const StoredTokens& tokens);

}  // namespace velmarix::service
