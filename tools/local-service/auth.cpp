/*
 * Keeps sign-in state in the auth_sessions, access_tokens, refresh_tokens and auth_codes tables.
 * Only the SHA-256 hex of each token or code is stored, so the plain value exists only in the
 * answer to the caller. open_auth_session and rotate_refresh_token both hand out tokens through
 * issue_pair, and caller_for_token resolves a bearer token to its user and session. The browser
 * sign-in runs create_auth_code and then redeem_auth_code, which is checked with s256_challenge.
 * The writers return database errors as unexpected and leave the commit or rollback to the
 * caller's Transaction.
 */
#include "local-service/auth.hpp"

#include <charconv>
#include <cstdlib>

#include <openssl/evp.h>

#include "base/uuid.hpp"
#include "local-service/secrets.hpp"
#include "service/sign_in.hpp"

namespace velmarix::local_service {
namespace {

// The error of random_token is flattened to its message, so every function here carries plain
// string errors.
std::expected<std::string, std::string> new_secret_token() {
  auto token = service::random_token(32);
  if (!token) return std::unexpected(token.error().message());
  return *token;
}

// Only the access token carries an expiry, at now + ttl. The refresh row has none and stays good
// until it is used or its session is revoked. For now 1000 and ttl 3600, the access row expires at
// 4600, and expires_in reports 3600.
std::expected<IssuedTokens, std::string> issue_pair(Transaction& s, std::string_view session_id, std::uint64_t now,
                                                    std::uint64_t ttl) {
  auto access = new_secret_token();
  if (!access) return std::unexpected(access.error());
  auto refresh = new_secret_token();
  if (!refresh) return std::unexpected(refresh.error());
  auto a = s.run("INSERT INTO access_tokens (token_hash, session_id, expires_at) VALUES (?, ?, ?)",
                 {sha256_hex(*access), std::string(session_id), static_cast<std::int64_t>(now + ttl)});
  if (!a) return std::unexpected(a.error());
  auto r = s.run("INSERT INTO refresh_tokens (token_hash, session_id) VALUES (?, ?)",
                 {sha256_hex(*refresh), std::string(session_id)});
  if (!r) return std::unexpected(r.error());
  return IssuedTokens{*access, *refresh, ttl};
}

// Turns an absent optional into SQL NULL for binding.
Value optional_value(const std::optional<std::string>& v) {
  if (!v) return nullptr;
  return *v;
}

}  // namespace

std::expected<IssuedTokens, std::string> open_auth_session(Transaction& s, std::string_view user_id,
                                                           const std::optional<std::string>& install_id,
                                                           const std::optional<std::string>& client, std::uint64_t now,
                                                           std::uint64_t ttl) {
  // Every token pair of a session points at this one id, so revoking this single row cuts off
  // every pair the session ever issued.
  std::string session_id = base::new_uuid_v4();
  auto made = s.run("INSERT INTO auth_sessions (id, user_id, install_id, client, created_at) VALUES (?, ?, ?, ?, ?)",
                    {session_id, std::string(user_id), optional_value(install_id), optional_value(client),
                     static_cast<std::int64_t>(now)});
  if (!made) return std::unexpected(made.error());
  auto pair = issue_pair(s, session_id, now, ttl);
  if (!pair) return std::unexpected(pair.error());
  return pair;
}

std::expected<std::optional<Caller>, std::string> caller_for_token(Session& s, std::string_view access_token,
                                                                   std::uint64_t now) {
  // The token is looked up by its hash. The expiry test is strictly greater, so a token whose
  // expires_at equals now is already refused. An unknown token, an expired one and one of a
  // revoked session all give the same none.
  auto row = s.one(
      "SELECT auth_sessions.user_id, auth_sessions.id AS session_id FROM access_tokens "
      "JOIN auth_sessions ON auth_sessions.id = access_tokens.session_id "
      "WHERE access_tokens.token_hash = ? AND access_tokens.expires_at > ? AND auth_sessions.revoked = 0",
      {sha256_hex(access_token), static_cast<std::int64_t>(now)});
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Caller>();
  return std::optional<Caller>(Caller{(*row)->text("user_id"), (*row)->text("session_id")});
}

std::expected<std::optional<Refreshed>, std::string> rotate_refresh_token(Transaction& s,
                                                                          std::string_view refresh_token,
                                                                          std::uint64_t now, std::uint64_t ttl) {
  auto row = s.one(
      "SELECT refresh_tokens.used, auth_sessions.id AS session_id, auth_sessions.user_id, auth_sessions.revoked "
      "FROM refresh_tokens JOIN auth_sessions ON auth_sessions.id = refresh_tokens.session_id "
      "WHERE refresh_tokens.token_hash = ?",
      {sha256_hex(refresh_token)});
  if (!row) return std::unexpected(row.error());
  // An unknown refresh token answers none without writing anything.
  if (!*row) return std::optional<Refreshed>();
  const Row& r = **row;
  std::string session_id = r.text("session_id");
  // Revocation is checked before the used flag, so presenting a token of an already revoked
  // session writes nothing more.
  if (r.integer("revoked") != 0) return std::optional<Refreshed>();
  if (r.integer("used") != 0) {
    // A replayed refresh token: whoever holds the newer one loses the
    // session too, since one of the two holders is not the user.
    if (auto v = s.run("UPDATE auth_sessions SET revoked = 1 WHERE id = ?", {session_id}); !v) {
      return std::unexpected(v.error());
    }
    return std::optional<Refreshed>();
  }
  // The old token is marked used in the same transaction that inserts the new pair. A second
  // presentation then finds used = 1 and takes the replay branch above.
  if (auto u = s.run("UPDATE refresh_tokens SET used = 1 WHERE token_hash = ?", {sha256_hex(refresh_token)}); !u) {
    return std::unexpected(u.error());
  }
  // The new pair joins the same session, so the session id survives every rotation, and one
  // revocation covers all of its generations.
  auto pair = issue_pair(s, session_id, now, ttl);
  if (!pair) return std::unexpected(pair.error());
  return std::optional<Refreshed>(Refreshed{r.text("user_id"), std::move(*pair)});
}

std::expected<void, std::string> revoke_auth_session(Transaction& s, std::string_view session_id) {
  // An unknown session id updates no row and still succeeds.
  auto v = s.run("UPDATE auth_sessions SET revoked = 1 WHERE id = ?", {std::string(session_id)});
  if (!v) return std::unexpected(v.error());
  return {};
}

std::string s256_challenge(std::string_view code_verifier) {
  // Computed here, not with the client's PKCE code, so that a fault on the
  // client's side shows as a refused code exchange instead of being mirrored.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // If the digest fails there is no challenge to compare, and the process aborts rather than
  // answering with a wrong one.
  if (EVP_Digest(code_verifier.data(), code_verifier.size(), digest, &size, EVP_sha256(), nullptr) != 1) std::abort();
  // Base64 of n bytes needs 4 * ceil(n / 3) characters. For SHA-256's 32 bytes that is 4 * 11 =
  // 44, plus one for the NUL.
  std::string text(4 * ((size + 2) / 3) + 1, '\0');  // EVP_EncodeBlock ends it with a NUL
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest, static_cast<int>(size));
  // EVP_EncodeBlock returns the length without the NUL, so the resize drops it. A 32-byte digest
  // gives 44 characters ending in one '=', which the loop below strips to 43.
  text.resize(static_cast<std::size_t>(written));
  // base64url without padding (RFC 7636 appendix A).
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

bool is_pkce_text(std::string_view text) {
  // The length is checked before the characters. The set is ASCII only, so any other byte,
  // multibyte UTF-8 included, fails.
  if (text.size() < 43 || text.size() > 128) return false;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

// Only plain http to the literal IPv4 loopback matches. localhost, https, a missing port or any
// path other than /cb are refused.
bool is_loopback_callback(std::string_view uri) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!uri.starts_with(prefix) || !uri.ends_with("/cb")) return false;
  std::string_view port = uri.substr(prefix.size(), uri.size() - prefix.size() - 3);
  // Two to five digits: one-digit ports are refused, and six or more digits could never be at most
  // 65535.
  if (port.size() < 2 || port.size() > 5) return false;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars must consume every character, so signs, spaces or letters in the port fail. 0 and
  // values above 65535, such as 70000, are refused.
  return ec == std::errc() && end == port.data() + port.size() && value > 0 && value <= 65535;
}

std::expected<std::string, std::string> create_auth_code(Transaction& s, std::string_view user_id,
                                                         std::string_view code_challenge, std::string_view redirect_uri,
                                                         const std::optional<std::string>& install_id,
                                                         const std::optional<std::string>& client, std::uint64_t now) {
  // The plain code goes back to the caller to put into the redirect. Only its hash is stored,
  // together with the challenge and redirect URI it was created for.
  auto code = new_secret_token();
  if (!code) return std::unexpected(code.error());
  // The code expires kCodeLifetime seconds after now. Created at 1000, it is redeemable through
  // 1299 and refused from 1300, since redeem refuses expires_at <= now.
  auto made = s.run(
      "INSERT INTO auth_codes (code_hash, user_id, code_challenge, redirect_uri, install_id, client, expires_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {sha256_hex(*code), std::string(user_id), std::string(code_challenge), std::string(redirect_uri),
       optional_value(install_id), optional_value(client), static_cast<std::int64_t>(now + kCodeLifetime)});
  if (!made) return std::unexpected(made.error());
  return *code;
}

std::expected<std::optional<CodeGrant>, std::string> redeem_auth_code(Transaction& s, std::string_view code,
                                                                      std::string_view code_verifier,
                                                                      std::uint64_t now) {
  const std::string hash = sha256_hex(code);
  auto row = s.one(
      "SELECT user_id, code_challenge, install_id, client, expires_at, used FROM auth_codes "
      "WHERE code_hash = ?",
      {hash});
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<CodeGrant>();
  const Row& r = **row;
  if (r.integer("used") != 0) return std::optional<CodeGrant>();
  // The code is spent before the expiry and verifier checks, so a late attempt also uses it up.
  if (auto u = s.run("UPDATE auth_codes SET used = 1 WHERE code_hash = ?", {hash}); !u) {
    return std::unexpected(u.error());
  }
  if (static_cast<std::uint64_t>(r.integer("expires_at")) <= now) return std::optional<CodeGrant>();
  if (!constant_time_equal(s256_challenge(code_verifier), r.text("code_challenge"))) return std::optional<CodeGrant>();
  // install_id and client come from the stored code, not from the exchange request, so the session
  // opened with them matches what was given when the code was created.
  return std::optional<CodeGrant>(
      CodeGrant{r.text("user_id"), r.optional_text("install_id"), r.optional_text("client")});
}

}  // namespace velmarix::local_service
