#pragma once
// What the processes of the user that share one token store agree on
// between themselves, apart from the token cache each keeps: whose turn it
// is to read, renew and save the stored tokens (the store's lock file), and
// how a session is named so that every process knows it as the same one
// whatever renewal of it it holds. The sessions signed out are in
// ended_sessions.hpp.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "content/error.hpp"
#include "platform/file_lock.hpp"
#include "service/account.hpp"
#include "service/token_store.hpp"

namespace velmarix::service {

// How long a refresh waits for its turn at the store while another process
// of the user renews or replaces the tokens: longer than a refresh may take
// within the HTTP client's timeouts. A sign-in or sign-out, the user's own
// action, waits less and then goes on without its turn; so long at most
// is a turn waited for by the callers of a refresh that waits for it, all
// together.
inline constexpr auto kRefreshLockWait = std::chrono::seconds(150);
inline constexpr auto kUserLockWait = std::chrono::seconds(10);

// The code of the error below.
inline constexpr std::string_view kRenewalUnfinishedCode = "renewal_unfinished";

// The error of a token that was not to be had because another process of
// the user holds the store's turn; renewal_unfinished (below) knows it
// by its code.
content::DepotError renewal_unfinished_error();

// Whether `error` says that a token was not to be had because the renewal
// of the tokens waits for its turn at the store, which another process of
// the user holds: nothing about the session itself, which goes on.
bool renewal_unfinished(const content::DepotError& error);

// Why a process did not get its turn: the wait ran out (another process
// holds the turn), or no lock could be had at all.
struct TurnRefused {
  bool timed_out = false;
  content::DepotError error;
};

// A process's turn at the store shared with the user's other processes: the
// store's lock file, held until the turn is destroyed. No lock when the store
// has no lock file (no other process shares it).
using StoreTurn = std::expected<std::optional<platform::FileLock>, TurnRefused>;

// Waits at most `wait` for the turn. A lock that cannot be had at all fails
// with a message that names its path.
StoreTurn take_turn(const TokenStore& store, std::chrono::milliseconds wait);

// The store's save lock, beside its lock file with ".save-lock": held by
// every process of the user from its last look at the store to its save
// (a renewal's check that the store still holds the session it renewed, a
// sign-in's save, the save of a renewal the store refused before), and never
// across an exchange with the service, so it is mostly held for moments. A
// sign-in that could not wait for the turn (a renewal elsewhere holds it
// while it waits for the service) still saves under it: its save never falls
// between that renewal's look and its save. That save may ask the user to
// open a locked keyring, and hold the lock as long as the question stays
// open: a renewal elsewhere waits for it kSaveLockWait at most, then keeps
// its tokens unsaved and sets them aside (unsaved_renewal.hpp), as it does
// for a keyring that refuses them; the looks that deliver what was set aside
// only try it.
inline constexpr auto kSaveLockWait = std::chrono::seconds(10);
StoreTurn take_save_lock(const TokenStore& store, std::chrono::milliseconds wait);

// A new session's id, given at sign-in and kept with every renewal of its
// tokens.
std::string new_session_id();

// The name every process of the user knows the session of `tokens` by: the
// id its sign-in gave it, or for tokens an older build stored without one,
// one made of the refresh token they hold (of the access token where there
// is none). A renewal of such tokens keeps that name as its id, so the
// processes that still hold the older tokens name it alike. Never a token.
std::string session_name(const StoredTokens& tokens);

// Whether two sets of tokens carry on one session.
bool same_session(const StoredTokens& a, const StoredTokens& b);

}  // namespace velmarix::service
