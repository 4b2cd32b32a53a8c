// Usage events and play-session heartbeats. Events are kept once per id; a
// session becomes known from its "play.session_started" event or its first
// heartbeat, and unknown again to heartbeats once it has ended. A session
// the service knows as one account's is that account's alone: the start or
// end of it that another caller sends is rejected, as its heartbeat is.
#include <algorithm>
#include <cstdint>

#include "local-service/http.hpp"
#include "local-service/play_time.hpp"
#include "local-service/routes/routes.hpp"
#include "local-service/web_request.hpp"

namespace velmarix::local_service {
namespace {

constexpr std::size_t kMaxEventsPerBatch = 50;
// A batch's body: 50 envelopes, each with props of at most 4 KiB of JSON
// (what the client's track command lets through) and well under 1 KiB of
// its own.
constexpr std::size_t kEventBatchBodyLimit = 256u << 10;

// Why an envelope is refused; empty when it is acceptable.
std::string refusal(const nlohmann::json& e) {
  if (!e.is_object()) return "an event must be an object";
  auto id = text_member(e, "id");
  if (!id || !is_uuid(*id)) return "id: expected an id";
  auto name = text_member(e, "name");
  if (!name || name->empty()) return "name: required";
  auto at = text_member(e, "occurred_at");
  if (!at || !parse_time_text(*at)) return "occurred_at: expected a date and time";
  auto source = text_member(e, "source");
  if (!source || (*source != "web" && *source != "launcher" && *source != "api")) return "source: not known";
  for (const char* flag : {"consent_analytics", "consent_ads"}) {
    auto it = e.find(flag);
    if (it == e.end() || !it->is_boolean()) return std::string(flag) + ": expected true or false";
  }
  for (const char* key : {"game_id", "build_id", "install_id", "session_id", "anonymous_id", "touch_id"}) {
    auto it = e.find(key);
    if (it != e.end() && !it->is_null() && !(it->is_string() && is_uuid(it->get<std::string>()))) {
      return std::string(key) + ": expected an id or null";
    }
  }
  if (auto it = e.find("props"); it != e.end() && !it->is_object()) return "props: expected an object";
  return {};
}

Value optional_id(const nlohmann::json& e, const char* key) {
  auto v = text_member(e, key);
  if (!v) return nullptr;
  return *v;
}

std::string context_text(const nlohmann::json& e, const char* key) {
  auto context = e.find("context");
  if (context == e.end() || !context->is_object()) return {};
  return text_member(*context, key).value_or("");
}

Value text_or_null(const std::string& text) { return text.empty() ? Value(nullptr) : Value(text); }

// What the administration reads from the clients' events: each client
// (install id) with its version and system, and each game's install on it.
std::expected<void, std::string> keep_client_state(Transaction& s, const nlohmann::json& e, const std::string& name,
                                                   const Value& user, std::int64_t now) {
  auto install = text_member(e, "install_id");
  if (!install || !is_uuid(*install)) return {};
  auto client = s.run(
      "INSERT INTO clients (install_id, user_id, client_version, os, arch, first_seen_at, last_seen_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (install_id) DO UPDATE SET "
      "user_id = coalesce(excluded.user_id, clients.user_id), "
      "client_version = coalesce(excluded.client_version, clients.client_version), "
      "os = coalesce(excluded.os, clients.os), arch = coalesce(excluded.arch, clients.arch), "
      "last_seen_at = excluded.last_seen_at",
      {*install, user, text_or_null(context_text(e, "client_version")), text_or_null(context_text(e, "os")),
       text_or_null(context_text(e, "arch")), now, now});
  if (!client) return std::unexpected(client.error());
  auto game = text_member(e, "game_id");
  auto props = e.find("props");
  auto channel = props != e.end() && props->is_object() ? text_member(*props, "channel") : std::nullopt;
  if (!game || !channel) return {};
  if (name == "game.installed" || name == "game.updated") {
    auto r = s.run(
        "INSERT INTO installs (install_id, game_id, channel, user_id, build_id, state, installed_at, last_seen_at) "
        "VALUES (?, ?, ?, ?, ?, 'installed', ?, ?) ON CONFLICT (install_id, game_id, channel) DO UPDATE SET "
        "build_id = excluded.build_id, state = 'installed', last_seen_at = excluded.last_seen_at, "
        "installed_at = CASE WHEN installs.state = 'installed' THEN installs.installed_at ELSE excluded.installed_at END",
        {*install, *game, *channel, user, optional_id(e, "build_id"), now, now});
    if (!r) return std::unexpected(r.error());
  } else if (name == "game.uninstalled") {
    auto r = s.run("UPDATE installs SET state = 'uninstalled', last_seen_at = ? WHERE install_id = ? AND game_id = ? AND "
                   "channel = ?",
                   {now, *install, *game, *channel});
    if (!r) return std::unexpected(r.error());
  } else {
    auto r = s.run("UPDATE installs SET last_seen_at = ? WHERE install_id = ? AND game_id = ? AND channel = ?",
                   {now, *install, *game, *channel});
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

// Whether the session is known as another account's: a caller without a
// sign-in has none of its own. Such a session is not the caller's to start
// or end, as it is not theirs to keep alive.
std::expected<bool, std::string> session_owned_by_another(Session& s, const std::string& session_id,
                                                          const std::optional<Caller>& caller) {
  auto row = s.one("SELECT user_id FROM play_sessions WHERE id = ?", {session_id});
  if (!row) return std::unexpected(row.error());
  if (!*row || (*row)->is_null("user_id")) return false;
  return !caller || (*row)->text("user_id") != caller->user_id;
}

// When a session event happened, by the event's own time: a client uploads
// its events in batches, so they arrive together long after (a 3 s session
// would span the 30 s between two uploads). Never later than the service's
// clock, nor before `earliest` (the session's start, where it is known).
std::int64_t event_time(const nlohmann::json& e, std::optional<std::int64_t> earliest, std::int64_t now) {
  const std::int64_t at = std::min(parse_time_text(*text_member(e, "occurred_at")).value_or(now), now);
  return earliest ? std::max(at, std::min(*earliest, now)) : at;
}

// The seconds a "play.session_ended" adds to its player's time in the game:
// its "duration_s" as far as the session can have lasted (play_time.hpp),
// and nothing for a session whose end the service already has. Nobody plays
// a game before it is in their library, whatever time a session id claims.
std::expected<std::int64_t, std::string> counted_session_time(Session& s, const nlohmann::json& e,
                                                              const std::string& session_id,
                                                              const std::string& user_id, std::int64_t now) {
  const auto& props = e.at("props");
  auto duration = props.find("duration_s");
  if (duration == props.end() || !duration->is_number_integer()) return 0;
  const std::int64_t reported =
      duration->is_number_unsigned()
          ? static_cast<std::int64_t>(std::min<std::uint64_t>(duration->get<std::uint64_t>(), INT64_MAX))
          : duration->get<std::int64_t>();
  auto known = s.one("SELECT started_at, ended_at FROM play_sessions WHERE id = ?", {session_id});
  if (!known) return std::unexpected(known.error());
  if (*known && !(*known)->is_null("ended_at")) return 0;
  auto owned = s.one("SELECT acquired_at FROM library WHERE user_id = ? AND game_id = ?",
                     {user_id, optional_id(e, "game_id")});
  if (!owned) return std::unexpected(owned.error());
  if (!*owned) return 0;
  const std::int64_t start = std::max(
      session_id_start(session_id).value_or(*known ? (*known)->integer("started_at") : now),
      (*owned)->integer("acquired_at"));
  return counted_duration(reported, start, parse_time_text(*text_member(e, "occurred_at")), now);
}

}  // namespace

void add_telemetry_routes(HttpServer& api, const ServiceContext& ctx) {
  api.Post("/v1/events", kEventBatchBodyLimit, [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = optional_caller(ctx, req, res);
    if (res.status >= 500) return;
    auto body = body_object(req, res);
    if (!body) return;
    auto events = body->find("events");
    if (events == body->end() || !events->is_array() || events->empty() || events->size() > kMaxEventsPerBatch) {
      return send_error(res, 400, "validation_failed", "events: a list of 1 to 50 events");
    }
    const auto now = static_cast<std::int64_t>(ctx.now());
    const Value user = caller ? Value(caller->user_id) : Value(nullptr);
    std::int64_t accepted = 0, duplicates = 0;
    nlohmann::ordered_json rejected = nlohmann::ordered_json::array();
    auto tx = ctx.db->begin();
    if (!tx) return send_not_begun(res, tx.error());
    auto& s = *tx;
    for (const auto& e : *events) {
      if (std::string why = refusal(e); !why.empty()) {
        auto id = e.is_object() ? text_member(e, "id") : std::nullopt;
        rejected.push_back({{"id", id ? nlohmann::ordered_json(*id) : nlohmann::ordered_json()}, {"reason", why}});
        continue;
      }
      const std::string id = *text_member(e, "id");
      const std::string name = *text_member(e, "name");
      auto props = e.find("props");
      auto session = props != e.end() ? text_member(*props, "play_session_id") : std::nullopt;
      const bool session_event = (name == "play.session_started" || name == "play.session_ended") && session &&
                                 is_uuid(*session);
      if (session_event) {
        auto owned = session_owned_by_another(s, *session, caller);
        if (!owned) return send_internal(res, owned.error());
        if (*owned) {
          rejected.push_back({{"id", id}, {"reason", "props.play_session_id: no such play session"}});
          continue;
        }
      }
      auto kept = s.run("INSERT OR IGNORE INTO events (id, user_id, name, game_id, body, received_at) VALUES (?, ?, ?, ?, ?, ?)",
                        {id, user, name, optional_id(e, "game_id"), e.dump(), now});
      if (!kept) return send_internal(res, kept.error());
      if (*kept == 0) {
        ++duplicates;
        continue;
      }
      ++accepted;
      if (auto kept_state = keep_client_state(s, e, name, user, now); !kept_state) {
        return send_internal(res, kept_state.error());
      }
      if (!session_event) continue;
      const std::int64_t consented = e.value("consent_analytics", false) ? 1 : 0;
      if (name == "play.session_started") {
        // A client that uploads its events late has the session known from
        // its first heartbeat, which names no game and came after the start:
        // the start fills both in.
        const std::int64_t started = event_time(e, session_id_start(*session), now);
        auto r = s.run(
            "INSERT INTO play_sessions (id, user_id, game_id, build_id, started_at, last_seen_at, consented, "
            "install_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
            "started_at = min(play_sessions.started_at, excluded.started_at), "
            "user_id = coalesce(play_sessions.user_id, excluded.user_id), "
            "game_id = coalesce(play_sessions.game_id, excluded.game_id), "
            "build_id = coalesce(play_sessions.build_id, excluded.build_id), "
            "install_id = coalesce(play_sessions.install_id, excluded.install_id), "
            "consented = excluded.consented",
            {*session, user, optional_id(e, "game_id"), optional_id(e, "build_id"), started, now, consented,
             optional_id(e, "install_id")});
        if (!r) return send_internal(res, r.error());
      } else if (name == "play.session_ended") {
        // Read before the end is stored: a session's time counts once.
        auto played = caller ? counted_session_time(s, e, *session, caller->user_id, now)
                             : std::expected<std::int64_t, std::string>(0);
        if (!played) return send_internal(res, played.error());
        auto reason = text_member(*props, "end_reason");
        auto known = s.one("SELECT started_at FROM play_sessions WHERE id = ?", {*session});
        if (!known) return send_internal(res, known.error());
        const auto start = *known ? std::optional((*known)->integer("started_at")) : session_id_start(*session);
        const std::int64_t ended = event_time(e, start, now);
        auto r = s.run(
            "INSERT INTO play_sessions (id, user_id, game_id, build_id, started_at, last_seen_at, ended_at, consented, "
            "end_reason, install_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
            "ended_at = excluded.ended_at, end_reason = excluded.end_reason, "
            "user_id = coalesce(play_sessions.user_id, excluded.user_id), "
            "game_id = coalesce(play_sessions.game_id, excluded.game_id), "
            "build_id = coalesce(play_sessions.build_id, excluded.build_id)",
            {*session, user, optional_id(e, "game_id"), optional_id(e, "build_id"), start ? std::min(*start, ended) : ended,
             now, ended, consented, reason ? Value(*reason) : Value(nullptr), optional_id(e, "install_id")});
        if (!r) return send_internal(res, r.error());
        // The played time counts in the player's library.
        if (*played > 0) {
          static const std::string add = "UPDATE library SET " + std::string(add_playtime_sql()) +
                                         ", last_played_at = ? WHERE user_id = ? AND game_id = ?";
          auto kept_time = s.run(add, {*played, now, caller->user_id, optional_id(e, "game_id")});
          if (!kept_time) return send_internal(res, kept_time.error());
        }
      }
    }
    if (caller) {
      if (auto r = s.run("UPDATE users SET last_active_at = ? WHERE id = ?", {now, caller->user_id}); !r) {
        return send_internal(res, r.error());
      }
    }
    if (auto c = tx->commit(); !c) return send_internal(res, c.error());
    nlohmann::ordered_json out;
    out["accepted"] = accepted;
    out["duplicates"] = duplicates;
    out["rejected"] = std::move(rejected);
    send_json(res, 200, out);
  });

  api.Post(R"(/v1/play-sessions/([^/]+)/heartbeat)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    std::string id = req.matches[1];
    if (!is_uuid(id)) return send_error(res, 404, "not_found", "no such play session");
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto tx = ctx.db->begin();
    if (!tx) return send_not_begun(res, tx.error());
    auto& s = *tx;
    auto row = s.one("SELECT user_id, ended_at FROM play_sessions WHERE id = ?", {id});
    if (!row) return send_internal(res, row.error());
    if (*row) {
      // Another account's session, or one that has ended, is not this
      // caller's to keep alive.
      if ((!(*row)->is_null("user_id") && (*row)->text("user_id") != caller->user_id) || !(*row)->is_null("ended_at")) {
        return send_error(res, 404, "not_found", "no such play session");
      }
      auto r = s.run("UPDATE play_sessions SET last_seen_at = ?, heartbeats = heartbeats + 1, user_id = ? WHERE id = ?",
                     {now, caller->user_id, id});
      if (!r) return send_internal(res, r.error());
    } else {
      auto r = s.run(
          "INSERT INTO play_sessions (id, user_id, started_at, last_seen_at, heartbeats) VALUES (?, ?, ?, ?, 1)",
          {id, caller->user_id, now, now});
      if (!r) return send_internal(res, r.error());
    }
    if (auto c = s.commit(); !c) return send_internal(res, c.error());
    send_no_content(res);
  });
}

}  // namespace velmarix::local_service
