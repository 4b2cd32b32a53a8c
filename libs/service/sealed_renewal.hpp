#pragma once
// A renewal of the tokens that the store refused to save (a locked keyring),
// kept in the state folder so that it outlives the process that made it: the
// service has spent the refresh token the store still holds, and without
// this file the renewal would die with its process, leaving every later
// start with a spent refresh token.
//
// Sealed (AES-256-GCM) under the session's renewal key, a random key that a
// sign-in puts in the store beside the tokens and every renewal keeps: only
// someone who can read the store (an open keyring) can open it, and it
// opens only against the tokens it replaces (their session, their refresh
// token's digest, and the store entry are bound into the seal). One file
// per store entry, owner-only, written atomically; the file's clear text
// holds the session's name and a digest, never a token.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "content/error.hpp"
#include "service/account.hpp"

namespace velmarix::service {

// A new session's renewal key: 32 random bytes, base64.
std::string new_renewal_key();

// Writes `renewal`, which replaces stored tokens whose refresh token is
// `spent`, to `path`, sealed under its own renewal key, for the store entry
// named `entry`. Fails without a key (tokens an older build stored), or,
// naming the file, when it cannot be written.
content::Status seal_renewal(const std::filesystem::path& path, std::string_view entry, const StoredTokens& renewal,
                             std::string_view spent);

// The renewal at `path` that replaces `held`, the tokens the store entry
// `entry` holds, opened with their key; none when there is no file, or it
// replaces other tokens, or does not open (damaged, another key).
std::optional<StoredTokens> unseal_renewal(const std::filesystem::path& path, std::string_view entry,
                                           const StoredTokens& held);

}  // namespace velmarix::service
