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
//
// The runtime folder is emptied at a restart of the computer, while the
// keyring keeps the spent refresh token it was not given the renewal of: a
// store with a folder that outlives the login session (the state folder:
// TokenStore::lasting_spent_file) keeps there, before a renewal sends a
// refresh token, a line naming its session and a digest of that token, the
// last few only, until a renewal of the session reaches the store. A token
// named there is spent as much as one the mark above says is.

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
// they hold, or their refresh token is named as sent: it is spent. False
// when nothing is marked for the session (a sign-in's first tokens, an older
// build's renewal).
bool renewed_since(const TokenStore& store, const StoredTokens& tokens);

// Names the refresh token of `tokens` as sent, where it lasts as long as the
// store's copy of it, before a renewal sends it. Called with the store's
// turn held. Fails, naming the file, when the line cannot be written; no
// file to write is success.
content::Status mark_sending(const TokenStore& store, const StoredTokens& tokens);

// Takes that line back: the renewal that sent the token got no new tokens
// for it, and the service did not take it (no answer, or one refusing for
// another reason than the token). Called with the store's turn held.
void unmark_sending(const TokenStore& store, const StoredTokens& tokens);

// A renewal of the session of `saved` reached the store: the tokens named
// for it before are no one's to send any more, and their lines go. Called
// with the store's turn held.
void forget_sent(const TokenStore& store, const StoredTokens& saved);

}  // namespace velmarix::service
