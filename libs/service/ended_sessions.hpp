#pragma once
// The sessions signed out on this computer, as every process of the user
// that shares a token store sees them. A sign-out whose clear the store
// refused (a locked keyring) leaves the ended tokens in the store, and
// another process may hold them, or a renewal of them, in memory still: each
// process that reads tokens from the store, hands a cached token out, or is
// about to renew or keep tokens, first asks whether their session is ended,
// and drops them instead of handing them out.
//
// Kept beside the store's lock file (TokenStore::lock_file), named after it
// with ".ended": one line per ended session, its name (session_name in
// store_turn.hpp: the id its sign-in gave it, which every renewal keeps), the
// last few sessions only. A name, never a token. Nothing is kept for a store
// without a lock file: no other process shares it. Any thread. A sign-out
// marks without waiting for the store's turn, which a renewal elsewhere may
// hold for long: marks are made under a lock of their own, beside the file
// with ".ended-lock", so two sign-outs at once never lose one another's mark.
//
// The runtime folder that holds the lock file is emptied at logout and at a
// restart of the computer, while the keyring keeps the ended tokens it could
// not let go: a store that has a folder outliving the login session (the
// state folder: TokenStore::lasting_ends_file) keeps the marks there too,
// and they count as much as the others, until the store is cleared.

#include <string>
#include <vector>

#include "content/error.hpp"
#include "service/account.hpp"
#include "service/token_store.hpp"

namespace velmarix::service {

// Marks the session of `tokens` as ended. An entry of another kind at the
// file's name (a folder) is replaced once, as the lock file's is; a mark that
// still cannot be written fails with a message that names the file, and this
// process alone then knows the session ended.
content::Status mark_session_ended(const TokenStore& store, const StoredTokens& tokens);

// Whether the session of `tokens` was signed out on this computer, in this
// login session or, where the store kept the tokens, before it.
bool session_ended(const TokenStore& store, const StoredTokens& tokens);

// The lasting marks as they stand, for a store about to be cleared ...
std::vector<std::string> lasting_ends(const TokenStore& store);
// ... which once it is cleared forgets them: the tokens they kept away are
// gone. Marks made meanwhile, by a sign-out whose own clear may have failed,
// stay. Waits for nothing: while another process marks, they all stay until
// the next clear.
content::Status forget_lasting_ends(const TokenStore& store, const std::vector<std::string>& names);

}  // namespace velmarix::service
