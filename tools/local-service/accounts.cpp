/*
 * Reads a user and their studio memberships from the users and studio_members tables, and writes
 * them as the JSON the clients read. load_me fills an Account and load_web_user_fields fills a
 * WebUserFields, both in the caller's Session. me_json joins the two into one ordered object,
 * which token_answer nests under "user". A database error comes back as unexpected. An unknown
 * user comes back as none, except in load_web_user_fields, which keeps its defaults.
 */
#include "local-service/accounts.hpp"

#include <algorithm>

#include "base/time_text.hpp"
#include "local-service/publish_rules.hpp"

namespace velmarix::local_service {

std::expected<std::optional<Account>, std::string> load_me(Session& s, std::string_view user_id) {
  auto row = s.one("SELECT id, email, display_name, roles, locale, analytics, ads, diagnostics FROM users WHERE id = ?",
                   {std::string(user_id)});
  if (!row) return std::unexpected(row.error());
  // An unknown id is not an error: the outer expected holds, with an empty optional inside.
  if (!*row) return std::optional<Account>();
  const Row& r = **row;
  Account me;
  me.id = r.text("id");
  me.email = r.text("email");
  me.display_name = r.optional_text("display_name");
  // Roles are stored as JSON text. Parsing with exceptions off yields a discarded value on bad
  // text, and that value is not an array. So bad text or non-string entries drop those roles
  // instead of failing the load: for example, ["player", 3] gives just player.
  auto roles = nlohmann::json::parse(r.text("roles"), nullptr, false);
  if (roles.is_array()) {
    for (const auto& role : roles) {
      if (role.is_string()) me.roles.push_back(role.get<std::string>());
    }
  }
  me.locale = r.optional_text("locale");
  // The consent flags are stored as integers, and any non-zero value reads as true.
  me.analytics = r.integer("analytics") != 0;
  me.ads = r.integer("ads") != 0;
  me.diagnostics = r.integer("diagnostics") != 0;
  auto studios = s.query(
      "SELECT studios.id, studios.name, studio_members.role, studios.publish_access FROM studio_members "
      "JOIN studios ON studios.id = studio_members.studio_id WHERE studio_members.user_id = ? ORDER BY studios.name",
      {std::string(user_id)});
  // A failed studio query fails the whole load, even though the user row was already read.
  if (!studios) return std::unexpected(studios.error());
  for (const Row& st : *studios) {
    me.studios.push_back({st.text("id"), st.text("name"), st.text("role"), st.text("publish_access")});
  }
  return std::optional<Account>(std::move(me));
}

std::expected<std::optional<std::string>, std::string> user_id_by_email(Session& s, std::string_view email) {
  // E-mail addresses compare without letter case, as people type them.
  std::string lowered(email);
  // Each byte is cast through unsigned char, so bytes above 127 are valid input to tolower. The
  // stored side is lowered by SQL's lower(), so a stored address may have any case.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto row = s.one("SELECT id FROM users WHERE lower(email) = ?", {lowered});
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>((*row)->text("id"));
}

std::expected<WebUserFields, std::string> load_web_user_fields(Session& s, std::string_view user_id, std::int64_t now) {
  auto row = s.one("SELECT created_at, strong_auth FROM users WHERE id = ?", {std::string(user_id)});
  if (!row) return std::unexpected(row.error());
  WebUserFields out;
  // An unknown user is not an error here. out keeps its defaults: no hold, and strong_auth "none".
  if (*row) {
    out.publish_hold_until = publish_hold_until((*row)->integer("created_at"), now);
    out.strong_auth = (*row)->text("strong_auth");
  }
  return out;
}

nlohmann::ordered_json me_json(const Account& me, const WebUserFields& web) {
  using Json = nlohmann::ordered_json;
  // An absent optional is written as JSON null instead of leaving the key out, so every user
  // carries the same keys in the same order.
  const auto text_or_null = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(); };
  Json studios = Json::array();
  for (const auto& st : me.studios) {
    studios.push_back(Json{{"id", st.id}, {"name", st.name}, {"role", st.role}, {"publish_access", st.publish_access}});
  }
  // ordered_json keeps insertion order, so the order of the assignments below is the key order the
  // clients see.
  Json out;
  out["id"] = me.id;
  out["email"] = me.email;
  out["display_name"] = text_or_null(me.display_name);
  out["roles"] = me.roles;
  out["studios"] = std::move(studios);
  out["consent"] = Json{{"analytics", me.analytics}, {"ads", me.ads}, {"diagnostics", me.diagnostics}};
  out["locale"] = text_or_null(me.locale);
  // The hold is written as formatted time text. The cast to unsigned takes the stored Unix seconds
  // as non-negative.
  out["publish_hold_until"] = web.publish_hold_until
                                  ? Json(base::format_unix_time(static_cast<std::uint64_t>(*web.publish_hold_until)))
                                  : Json();
  out["strong_auth"] = web.strong_auth;
  return out;
}

nlohmann::ordered_json token_answer(const IssuedTokens& tokens, const Account& me, const WebUserFields& web,
                                    bool simulated) {
  nlohmann::ordered_json out;
  out["access_token"] = tokens.access_token;
  out["refresh_token"] = tokens.refresh_token;
  out["expires_in"] = tokens.expires_in;
  // The user is the same me_json that GET /v1/me answers, so a sign-in and a later read give
  // identical objects.
  out["user"] = me_json(me, web);
  out["simulated"] = simulated;
  return out;
}

}  // namespace velmarix::local_service
