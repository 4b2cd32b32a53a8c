#pragma once
// The records of the signed-in user, the service's metadata and the tokens:
// plain values that own their texts and lists, copied or moved between
// owners and never shared. Readers follow the depot's strict JSON rules
// (unknown keys skipped, duplicate keys and missing required keys refused).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/error.hpp"
#include "base/json.hpp"

namespace velmarix::service {

// One studio of the user.
struct Studio {
  std::string id;
  std::string name;
  std::string role;
  std::optional<std::string> publish_access;
  bool operator==(const Studio&) const = default;

  static constexpr auto json_record() {
    return base::json::record("Studio", base::json::field("id", &Studio::id), base::json::field("name", &Studio::name),
                              base::json::field("role", &Studio::role),
                              base::json::field("publish_access", &Studio::publish_access, base::json::omit_if_empty));
  }
};

// The user's consent flags.
struct Consent {
  bool analytics = false;
  bool ads = false;
  bool diagnostics = false;
  bool operator==(const Consent&) const = default;

  static constexpr auto json_record() {
    return base::json::record("Consent", base::json::field("analytics", &Consent::analytics, base::json::defaulted),
                              base::json::field("ads", &Consent::ads, base::json::defaulted),
                              base::json::field("diagnostics", &Consent::diagnostics, base::json::defaulted));
  }
};

// The signed-in user (GET /v1/me, and the `user` of a token answer).
struct Me {
  std::string id;
  std::string email;
  std::optional<std::string> display_name;
  std::vector<std::string> roles;
  std::vector<Studio> studios;
  Consent consent;
  std::optional<std::string> locale;
  bool operator==(const Me&) const = default;

  static constexpr auto json_record() {
    return base::json::record("Me", base::json::field("id", &Me::id),
                              base::json::field("email", &Me::email, base::json::defaulted),
                              base::json::field("display_name", &Me::display_name),
                              base::json::field("roles", &Me::roles, base::json::defaulted),
                              base::json::field("studios", &Me::studios, base::json::defaulted),
                              base::json::field("consent", &Me::consent, base::json::defaulted),
                              base::json::field("locale", &Me::locale));
  }
};

// The answer of the sign-in and refresh endpoints.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_in = 0;
  Me user;
  bool simulated = false;

  static constexpr auto json_record() {
    return base::json::record("TokenResponse", base::json::field("access_token", &TokenResponse::access_token),
                              base::json::field("refresh_token", &TokenResponse::refresh_token),
                              base::json::field("expires_in", &TokenResponse::expires_in),
                              base::json::field("user", &TokenResponse::user),
                              base::json::field("simulated", &TokenResponse::simulated, base::json::defaulted));
  }
};

// One manifest signing key that the service announces.
struct MetaKey {
  std::string key_id;
  std::string public_key;
  bool operator==(const MetaKey&) const = default;

  static constexpr auto json_record() {
    return base::json::record("MetaKey", base::json::field("key_id", &MetaKey::key_id),
                              base::json::field("public_key", &MetaKey::public_key));
  }
};

// The service's metadata (GET /v1/meta).
struct Meta {
  std::string env;
  std::vector<std::string> simulated;
  std::string charter_version;
  std::vector<MetaKey> manifest_keys;

  static constexpr auto json_record() {
    return base::json::record("Meta", base::json::field("env", &Meta::env),
                              base::json::field("simulated", &Meta::simulated, base::json::defaulted),
                              base::json::field("charter_version", &Meta::charter_version, base::json::defaulted),
                              base::json::field("manifest_keys", &Meta::manifest_keys, base::json::defaulted));
  }
};

// The tokens as the client holds them: the token cache and the vault secret.
struct StoredTokens {
  std::string access_token;
  std::uint64_t access_expires_at = 0;  // Unix seconds
  std::string refresh_token;            // empty: no refresh token
  // The user id the service named with these tokens (the `user` of the
  // token answer). None in an entry an older build wrote, which says nothing
  // of whose tokens it holds; written last, so those builds still read it.
  std::optional<std::string> account;
  // The id of the session these tokens carry on (store_turn.hpp), given at
  // sign-in and kept by every renewal. None in an entry an older build
  // wrote; those builds read the entry still, and pass over the field.
  std::optional<std::string> session;
  // The session's renewal key (sealed_renewal.hpp), given at sign-in and
  // kept by every renewal: a renewal the store refuses is kept sealed under
  // it in the state folder. None in an entry an older build wrote.
  std::optional<std::string> renewal_key;
  bool operator==(const StoredTokens&) const = default;

  static constexpr auto json_record() {
    return base::json::record("StoredTokens", base::json::field("access_token", &StoredTokens::access_token),
                              base::json::field("access_expires_at", &StoredTokens::access_expires_at),
                              base::json::field("refresh_token", &StoredTokens::refresh_token),
                              base::json::field("account", &StoredTokens::account, base::json::omit_if_empty),
                              base::json::field("session", &StoredTokens::session, base::json::omit_if_empty),
                              base::json::field("renewal_key", &StoredTokens::renewal_key, base::json::omit_if_empty));
  }
};

}  // namespace velmarix::service
