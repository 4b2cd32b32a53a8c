#include "service/store_turn.hpp"

#include <algorithm>

#include "base/blake3.hpp"
#include "base/uuid.hpp"

namespace velmarix::service {
namespace {

constexpr std::string_view kRenewalUnfinished = "another Velmarix window or tool is renewing the sign-in: try again";

// An id as this client gives it (a UUID), or as it names the tokens of an
// older build (64 hexadecimal digits). Anything else in the entry's field
// (damaged, or written by hand) is not taken: the name goes into the ended
// marks file, one to a line.
bool id_shape(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; });
}

}  // namespace

content::DepotError renewal_unfinished_error() {
  return content::DepotError::Other{std::string(kRenewalUnfinished), std::string(kRenewalUnfinishedCode)};
}

namespace {

StoreTurn lock_beside(const TokenStore& store, std::string_view extension, std::chrono::milliseconds wait) {
  auto path = store.lock_file();
  if (!path) return std::unexpected(TurnRefused{false, path.error()});
  if (!*path) return std::optional<platform::FileLock>{};
  if (!extension.empty()) path->value().replace_extension(extension);
  auto lock = platform::FileLock::acquire(**path, wait);
  if (lock) return std::optional<platform::FileLock>{std::move(*lock)};
  if (lock.error() == std::errc::timed_out) return std::unexpected(TurnRefused{true, renewal_unfinished_error()});
  return std::unexpected(
      TurnRefused{false, content::DepotError::Other{"cannot take the sign-in lock " + (*path)->string() + ": " +
                                                    lock.error().message()}});
}

}  // namespace

StoreTurn take_turn(const TokenStore& store, std::chrono::milliseconds wait) { return lock_beside(store, "", wait); }

StoreTurn take_save_lock(const TokenStore& store, std::chrono::milliseconds wait) {
  return lock_beside(store, ".save-lock", wait);
}

bool renewal_unfinished(const content::DepotError& error) {
  const auto* other = error.get_if<content::DepotError::Other>();
  return other && other->code == kRenewalUnfinishedCode;
}

std::string new_session_id() { return base::new_uuid_v4(); }

std::string session_name(const StoredTokens& tokens) {
  if (tokens.session && id_shape(*tokens.session)) return *tokens.session;
  if (!tokens.refresh_token.empty()) return base::blake3_hex("refresh:" + tokens.refresh_token);
  return base::blake3_hex("access:" + tokens.access_token);
}

bool same_session(const StoredTokens& a, const StoredTokens& b) { return session_name(a) == session_name(b); }

}  // namespace velmarix::service
