#pragma once
// Sign-in state: sessions with their access and refresh tokens, and the
// one-time codes of the browser sign-in. Tokens and codes are random
// (32 bytes, base64url) and only their SHA-256 is stored.
//
// - An access token is valid until its expiry while its session is not
//   revoked.
// - A refresh token is used once: refreshing marks it used and hands out a
//   new pair. Presenting a used refresh token again revokes the whole
//   session (the token was stolen or replayed).
// - A code is used once, within five minutes, and only with the code
//   verifier whose S256 challenge it was created for.
//
// The functions that write run inside the caller's Transaction and leave
// the commit to it; it commits whatever they answer, a none included, so
// that a spent code or a revoked session stays spent or revoked.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "local-service/database.hpp"
#include "local-service/http.hpp"

namespace velmarix::local_service {

inline constexpr std::uint64_t kCodeLifetime = 300;

struct IssuedTokens {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_in = 0;
};

// A new session for the user with its first token pair.
std::expected<IssuedTokens, std::string> open_auth_session(Transaction& s, std::string_view user_id,
                                                           const std::optional<std::string>& install_id,
                                                           const std::optional<std::string>& client, std::uint64_t now,
                                                           std::uint64_t ttl);

std::expected<std::optional<Caller>, std::string> caller_for_token(Session& s, std::string_view access_token,
                                                                   std::uint64_t now);

struct Refreshed {
  std::string user_id;
  IssuedTokens tokens;
};
// None when the refresh token is unknown, used or its session revoked.
std::expected<std::optional<Refreshed>, std::string> rotate_refresh_token(Transaction& s,
                                                                          std::string_view refresh_token,
                                                                          std::uint64_t now, std::uint64_t ttl);

std::expected<void, std::string> revoke_auth_session(Transaction& s, std::string_view session_id);

// The base64url SHA-256 of a code verifier: the S256 code challenge.
std::string s256_challenge(std::string_view code_verifier);

// PKCE texts: 43 to 128 characters of the unreserved set.
bool is_pkce_text(std::string_view text);

// The loopback callback a sign-in may return to: http://127.0.0.1:{port}/cb.
bool is_loopback_callback(std::string_view uri);

std::expected<std::string, std::string> create_auth_code(Transaction& s, std::string_view user_id,
                                                         std::string_view code_challenge, std::string_view redirect_uri,
                                                         const std::optional<std::string>& install_id,
                                                         const std::optional<std::string>& client, std::uint64_t now);

struct CodeGrant {
  std::string user_id;
  std::optional<std::string> install_id;
  std::optional<std::string> client;
};
// None when the code is unknown, used, expired, or the verifier does not
// match its challenge. A code presented with a wrong verifier is spent all
// the same, so it cannot be guessed at.
std::expected<std::optional<CodeGrant>, std::string> redeem_auth_code(Transaction& s, std::string_view code,
                                                                      std::string_view code_verifier,
                                                                      std::uint64_t now);

}  // namespace velmarix::local_service
