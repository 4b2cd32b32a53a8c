#pragma once
// The sign-out: the service's end of the session, the mark that tells the
// user's other processes, and the clearing of the token cache and store. It
// works on the token cache under the locking tokens.hpp describes.

#include "content/error.hpp"
#include "service/api_client.hpp"

namespace velmarix::service {

// What a sign-out did: the service's end of the session (a refusal 401, the
// session was over, is success) and the clearing of the store.
// `marked`: the mark that tells the user's other processes the session
// ended (ended_sessions.hpp).
struct SignOut {
  content::Status revoked;
  content::Status cleared;
  content::Status marked;
};

// Signs out: asks the service to end the session, then forgets the tokens
// whatever it answered (the store may ask the user for access). The session
// signed out is the one the client holds when it is called: the revoke goes
// out with its token, renewed first where it is due, also when the renewal's
// save fails (the renewed token is held) and when the client meanwhile takes
// another process's sign-in from the store, whose session it leaves alone (the
// session signed out is then renewed for the revoke alone). A client that
// holds none signs out the session the store holds; where it cannot read it,
// `marked` and `cleared` say that it stays. A renewal that waits for its turn
// is waited for 10 s at most since it began to wait, earlier calls' waits (the
// sign-out's upload) included; the revoke then fails with renewal_unfinished,
// and the sign-out's own turn at the store is not waited for past that either.
// The tokens are gone from this client either way, and the session is marked
// ended for every process of the user (ended_sessions.hpp) by its id, which
// every renewal keeps: should the store keep them (its clear failed), neither
// this client nor a later process ever takes them from it again, and the first
// to read them clears them; a process that holds them, or a renewal of them,
// neither hands them out nor renews them. The store keeps a session other than
// the one signed out (a sign-in elsewhere meanwhile).
SignOut sign_out(const ApiClient& client);

// sign_out as one status: the clear's failure first, then the service's.
content::Status revoke_session(const ApiClient& client);

}  // namespace velmarix::service
