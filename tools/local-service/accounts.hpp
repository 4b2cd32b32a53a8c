#pragma once
// The user records as the clients read them: the user (GET /v1/me), with the
// two keys the web interface reads beside what the client reads, and the
// token answer of every sign-in. The service writes them itself, never with
// the client's own records, so that a fault in the client's reading shows in
// the tests that run the two together. Functions run in the caller's Session.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "local-service/auth.hpp"
#include "local-service/database.hpp"

namespace velmarix::local_service {

struct AccountStudio {
  std::string id;
  std::string name;
  std::string role;            // the user's role in the studio
  std::string publish_access;  // the studio's
};

// A user as the service answers it.
struct Account {
  std::string id;
  std::string email;
  std::optional<std::string> display_name;
  std::vector<std::string> roles;
  std::vector<AccountStudio> studios;  // by name
  bool analytics = false;
  bool ads = false;
  bool diagnostics = false;
  std::optional<std::string> locale;
};

std::expected<std::optional<Account>, std::string> load_me(Session& s, std::string_view user_id);
std::expected<std::optional<std::string>, std::string> user_id_by_email(Session& s, std::string_view email);

// What the web interface reads of the user beside the client's `Me`.
struct WebUserFields {
  std::optional<std::int64_t> publish_hold_until;  // Unix seconds; none once over
  std::string strong_auth = "none";
};
std::expected<WebUserFields, std::string> load_web_user_fields(Session& s, std::string_view user_id, std::int64_t now);

// {"id", "email", "display_name", "roles", "studios": [{"id", "name", "role",
// "publish_access"}], "consent": {"analytics", "ads", "diagnostics"},
// "locale", "publish_hold_until", "strong_auth"}, in this order; an absent
// display name, locale or hold is null.
nlohmann::ordered_json me_json(const Account& me, const WebUserFields& web);

// The answer of a sign-in or refresh: {"access_token", "refresh_token",
// "expires_in", "user", "simulated"}.
nlohmann::ordered_json token_answer(const IssuedTokens& tokens, const Account& me, const WebUserFields& web,
                                    bool simulated);

}  // namespace velmarix::local_service
