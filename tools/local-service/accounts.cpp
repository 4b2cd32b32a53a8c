#include "local-service/accounts.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "base/time_text.hpp"
#include "local-service/publish_rules.hpp"

namespace velmarix::local_service {

std::expected<std::optional<service::Me>, std::string> load_me(Session& s, std::string_view user_id) {
  auto row = s.one("SELECT id, email, display_name, roles, locale, analytics, ads, diagnostics FROM users WHERE id = ?",
                   {std::string(user_id)});
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<service::Me>();
  const Row& r = **row;
  service::Me me;
  me.id = r.text(0);
  me.email = r.text(1);
  me.display_name = r.optional_text(2);
  auto roles = nlohmann::json::parse(r.text(3), nullptr, false);
  if (roles.is_array()) {
    for (const auto& role : roles) {
      if (role.is_string()) me.roles.push_back(role.get<std::string>());
    }
  }
  me.locale = r.optional_text(4);
  me.consent = {r.integer(5) != 0, r.integer(6) != 0, r.integer(7) != 0};
  auto studios = s.query(
      "SELECT studios.id, studios.name, studio_members.role, studios.publish_access FROM studio_members "
      "JOIN studios ON studios.id = studio_members.studio_id WHERE studio_members.user_id = ? ORDER BY studios.name",
      {std::string(user_id)});
  if (!studios) return std::unexpected(studios.error());
  for (const Row& st : *studios) me.studios.push_back({st.text(0), st.text(1), st.text(2), st.text(3)});
  return std::optional<service::Me>(std::move(me));
}

std::expected<std::optional<std::string>, std::string> user_id_by_email(Session& s, std::string_view email) {
  // E-mail addresses compare without letter case, as people type them.
  std::string lowered(email);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto row = s.one("SELECT id FROM users WHERE lower(email) = ?", {lowered});
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>((*row)->text(0));
}

std::expected<WebUserFields, std::string> load_web_user_fields(Session& s, std::string_view user_id, std::int64_t now) {
  auto row = s.one("SELECT created_at, strong_auth FROM users WHERE id = ?", {std::string(user_id)});
  if (!row) return std::unexpected(row.error());
  WebUserFields out;
  if (*row) {
    out.publish_hold_until = publish_hold_until((*row)->integer(0), now);
    out.strong_auth = (*row)->text(1);
  }
  return out;
}

nlohmann::ordered_json me_json(const service::Me& me, const WebUserFields& web) {
  auto out = nlohmann::ordered_json::parse(base::json::write(me));
  out["publish_hold_until"] =
      web.publish_hold_until
          ? nlohmann::ordered_json(base::format_unix_time(static_cast<std::uint64_t>(*web.publish_hold_until)))
          : nlohmann::ordered_json();
  out["strong_auth"] = web.strong_auth;
  return out;
}

nlohmann::ordered_json token_answer(const IssuedTokens& tokens, const service::Me& me, const WebUserFields& web,
                                    bool simulated) {
  nlohmann::ordered_json out;
  out["access_token"] = tokens.access_token;
  out["refresh_token"] = tokens.refresh_token;
  out["expires_in"] = tokens.expires_in;
  out["user"] = me_json(me, web);
  out["simulated"] = simulated;
  return out;
}

}  // namespace velmarix::local_service
