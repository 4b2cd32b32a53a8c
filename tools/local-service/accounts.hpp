#pragma once
// The user records as the clients read them: the client's own `Me` record,
// written with the two keys the web interface reads beside it, and the
// token answer of every sign-in. Functions run in the caller's Session.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "local-service/auth.hpp"
#include "local-service/database.hpp"
#include "service/account.hpp"

namespace velmarix::local_service {

std::expected<std::optional<service::Me>, std::string> load_me(Session& s, std::string_view user_id);
std::expected<std::optional<std::string>, std::string> user_id_by_email(Session& s, std::string_view email);

// What the web interface reads of the user beside the client's `Me`.
struct WebUserFields {
  std::optional<std::int64_t> publish_hold_until;  // Unix seconds; none once over
  std::string strong_auth = "none";
};
std::expected<WebUserFields, std::string> load_web_user_fields(Session& s, std::string_view user_id, std::int64_t now);

// `Me` in the client's key order, then "publish_hold_until" and "strong_auth".
nlohmann::ordered_json me_json(const service::Me& me, const WebUserFields& web);

// The TokenResponse of a sign-in or refresh.
nlohmann::ordered_json token_answer(const IssuedTokens& tokens, const service::Me& me, const WebUserFields& web,
                                    bool simulated);

}  // namespace velmarix::local_service
