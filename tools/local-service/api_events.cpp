/*
 * Writes the service's own events into the events table, inside the caller's Transaction.
 * record_event reads the user's current analytics and ads consent, builds a JSON body with a fresh
 * UUID and the time, and inserts it. run_recorded runs a change first and calls record_event only
 * if that change touched a row, so the event commits or rolls back together with the change.
 */
#include "local-service/api_events.hpp"

#include "base/uuid.hpp"

namespace velmarix::local_service {

std::expected<void, std::string> record_event(Transaction& s, std::string_view name,
                                              const std::optional<std::string>& user_id,
                                              const std::optional<std::string>& game_id, Json props, std::int64_t now) {
  // Without a user, or when no users row matches the id, both consents stay false.
  bool analytics = false, ads = false;
  if (user_id) {
    auto consent = s.one("SELECT analytics, ads FROM users WHERE id = ?", {*user_id});
    if (!consent) return std::unexpected(consent.error());
    if (*consent) {
      analytics = (*consent)->integer("analytics") != 0;
      ads = (*consent)->integer("ads") != 0;
    }
  }
  // The same id is the row's key and the body's "id".
  const std::string id = base::new_uuid_v4();
  Json body;
  body["id"] = id;
  body["name"] = name;
  body["schema_version"] = 1;
  body["occurred_at"] = time_text(now);
  body["source"] = "api";
  body["game_id"] = game_id ? Json(*game_id) : Json();
  body["consent_analytics"] = analytics;
  body["consent_ads"] = ads;
  body["props"] = std::move(props);
  body["context"] = Json::object();
  // user_id and game_id go into columns of their own so that they can be queried. An absent one
  // binds as SQL NULL.
  auto r = s.run("INSERT INTO events (id, user_id, name, game_id, body, received_at) VALUES (?, ?, ?, ?, ?, ?)",
                 {id, user_id ? Value(*user_id) : Value(nullptr), std::string(name),
                  game_id ? Value(*game_id) : Value(nullptr), body.dump(), now});
  if (!r) return std::unexpected(r.error());
  return {};
}

void run_recorded(Transaction& s, std::string_view sql, const std::vector<Value>& params, std::string_view name,
                  const std::optional<std::string>& user_id, const std::optional<std::string>& game_id, Json props,
                  std::int64_t now) {
  // must unwraps the result or unwinds. A statement that changes two rows still records a single
  // event, and one that changes none records nothing.
  if (must(s.run(sql, params)) > 0) must(record_event(s, name, user_id, game_id, std::move(props), now));
}

}  // namespace velmarix::local_service
