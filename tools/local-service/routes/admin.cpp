// Administration: store-wide figures, who is playing right now, look-ups of
// games, accounts and studios, and the two request queues (publish access
// and professional access). Admin accounts only. A decision on a request
// needs a step-up: the staff member's password confirmed in this sign-in
// session within the last ten minutes.
#include <algorithm>
#include <map>

#include "base/uuid.hpp"
#include "local-service/account_records.hpp"
#include "local-service/api_events.hpp"
#include "local-service/game_records.hpp"
#include "local-service/publish_rules.hpp"
#include "local-service/routes/routes.hpp"
#include "local-service/seed_web.hpp"

namespace velmarix::local_service {
namespace {

// An install counts as active when its last_seen_at is at most 30 days old.
constexpr std::int64_t kActiveWindow = 30 * kDay;
// Step-up checks allowed per window: once 5 attempts are counted, further ones are refused until
// the window ends.
constexpr std::int64_t kStepUpAttempts = 5;
// 900 seconds, counted from the first attempt that opened the window.
constexpr std::int64_t kStepUpAttemptWindow = 900;
// A session whose client sends heartbeats is live while they keep coming
// (the last within 120 s); one from an older client without heartbeats counts
// for six hours after it began. ?1 is the time now.
constexpr std::string_view kLiveSession =
    "play_sessions.ended_at IS NULL AND ((play_sessions.heartbeats > 0 AND play_sessions.last_seen_at >= ?1 - 120) OR "
    "(play_sessions.heartbeats = 0 AND play_sessions.started_at >= ?1 - 21600))";

// Sends the refusal itself when the caller lacks the admin role; the handler only has to return.
std::optional<Caller> require_admin(const ServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
  return require_role(ctx, req, res, {"admin"});
}

// Sends 403 "step_up_required" unless the caller's session confirmed the
// password recently.
bool stepped_up(Session& s, const Caller& caller, std::int64_t now, httplib::Response& res) {
  auto row = must(s.one("SELECT step_up_at FROM auth_sessions WHERE id = ?", {caller.session_id}));
  // A step-up made at time t is good through t + kStepUpLifetime inclusive; a null step_up_at or a
  // missing session row always leads to the refusal.
  if (row && !row->is_null("step_up_at") && row->integer("step_up_at") + kStepUpLifetime >= now) return true;
  send_error(res, 403, "step_up_required", "confirm your password to decide");
  return false;
}

// `sql` gives each key with its count as the columns `key` and `n`.
Json counts_by(Session& s, std::string_view sql, const std::vector<Value>& params = {}) {
  Json out = Json::object();
  // One member per key; a key repeated in the rows keeps the last count.
  for (const Row& r : must(s.query(sql, params))) out[r.text("key")] = r.integer("n");
  return out;
}

// The cutoff goes last and is referred to by its number, so `where` may use ?1, ?2 for its own
// parameters: with {g.id}, the cutoff becomes ?2. The sum of the comparison counts active rows;
// coalesce turns the sum over no rows into 0.
Json install_counts(Session& s, std::string_view where, const std::vector<Value>& params, std::int64_t now) {
  std::vector<Value> p = params;
  p.push_back(now - kActiveWindow);
  auto row = must(s.one("SELECT count(*) AS installed, coalesce(sum(last_seen_at >= ?" + std::to_string(p.size()) +
                            "), 0) AS active FROM installs WHERE state = 'installed' AND " + std::string(where),
                        p));
  return Json{{"installed", row->integer("installed")}, {"active", row->integer("active")}};
}

// Installed copies whose build is not the current one of their channel.
std::int64_t pending_updates(Session& s, std::string_view where, const std::vector<Value>& params) {
  // An install without a build compares as '' and so counts as pending whenever its channel has a
  // current build; installs on a channel with no channel row are never counted.
  return must(s.one("SELECT count(*) AS n FROM installs WHERE state = 'installed' AND " + std::string(where) +
                        " AND EXISTS (SELECT 1 FROM channels WHERE channels.game_id = installs.game_id AND "
                        "channels.channel = installs.channel AND channels.build_id != coalesce(installs.build_id, ''))",
                    params))
      ->integer("n");
}

// `r` has the game's columns as game_id, game_slug and game_title.
Json game_ref(const Row& r) {
  return Json{{"id", r.text("game_id")}, {"slug", r.text("game_slug")}, {"title", r.text("game_title")}};
}

// Usage covers the last 30 days and only sessions whose player consented; an open session counts
// until its last_seen_at. Paid purchases are counted over all time.
Json admin_game_row(Session& s, const GameRow& g, std::int64_t now) {
  auto usage = must(s.one("SELECT count(*) AS sessions, count(DISTINCT user_id) AS players, "
                          "coalesce(sum(coalesce(ended_at, last_seen_at) - started_at), 0) AS playtime "
                          "FROM play_sessions WHERE game_id = ? AND consented = 1 AND started_at >= ?",
                          {g.id, now - 30 * kDay}));
  auto paid = must(s.one("SELECT count(*) AS n FROM purchases WHERE game_id = ? AND status = 'paid'", {g.id}));
  return Json{{"id", g.id},
              {"slug", g.slug},
              {"title", g.title},
              {"status", g.status},
              {"velmarix_no", g.velmarix_no ? Json(*g.velmarix_no) : Json()},
              {"studio", studio_ref(g)},
              {"installs", install_counts(s, "game_id = ?1", {g.id}, now)},
              {"pending_updates", pending_updates(s, "game_id = ?1", {g.id})},
              {"usage_30d",
               {{"sessions", usage->integer("sessions")},
                {"players", usage->integer("players")},
                {"playtime_seconds", usage->integer("playtime")}}},
              {"paid_purchases", paid->integer("n")}};
}

// Callers pass the id of a studio that exists; the row is used without a check.
Json studio_access_row(Session& s, const std::string& studio_id) {
  auto st = must(s.one("SELECT id, slug, name, kind, tagline, about, links, created_at, publish_access, "
                       "access_requested_at, access_decided_at, access_reason FROM studios WHERE id = ?",
                       {studio_id}));
  Json links = Json::array();
  for (const auto& l : stored_json(st->text("links"), Json::array())) {
    // Each stored link is reduced to kind and url, an empty text standing in for either when
    // absent.
    links.push_back(Json{{"kind", l.value("kind", "")}, {"url", l.value("url", "")}});
  }
  // Only owners are listed, by display name.
  Json owners = Json::array();
  for (const Row& o : must(s.query("SELECT users.id, users.display_name FROM studio_members JOIN users ON users.id = "
                                   "studio_members.user_id WHERE studio_members.studio_id = ? AND "
                                   "studio_members.role = 'owner' ORDER BY users.display_name",
                                   {studio_id}))) {
    owners.push_back(Json{{"id", o.text("id")},
                          {"display_name", o.is_null("display_name") ? Json() : Json(o.text("display_name"))}});
  }
  auto games = must(s.one("SELECT count(*) AS n FROM games WHERE studio_id = ?", {studio_id}));
  return Json{{"studio",
               {{"id", st->text("id")},
                {"slug", st->text("slug")},
                {"name", st->text("name")},
                {"kind", st->text("kind")},
                {"tagline", st->is_null("tagline") ? Json() : Json(st->text("tagline"))},
                {"about", st->is_null("about") ? Json() : Json(st->text("about"))},
                {"links", std::move(links)},
                {"created_at", time_text(st->integer("created_at"))}}},
              {"owners", std::move(owners)},
              {"games", games->integer("n")},
              {"status", st->text("publish_access")},
              {"requested_at", time_json(*st, "access_requested_at")},
              {"decided_at", time_json(*st, "access_decided_at")},
              {"reason", st->is_null("access_reason") ? Json() : Json(st->text("access_reason"))}};
}

// Ends with a space and no WHERE, so each caller appends its own WHERE clause.
const std::string kProReviewSelect = "SELECT " + std::string(kProRequestColumns) +
                                     ", users.id AS user_id, users.email AS user_email, "
                                     "users.display_name AS user_display_name FROM pro_requests "
                                     "JOIN users ON users.id = pro_requests.user_id ";

// A request as the staff queue reads it: the account's record and who asked.
Json pro_review(const Row& r) {
  // The request's own record, plus the asking account's id, email and display name.
  Json out = pro_request_json(r);
  out["user"] = {{"id", r.text("user_id")},
                 {"email", r.text("user_email")},
                 {"display_name", r.is_null("user_display_name") ? Json() : Json(r.text("user_display_name"))}};
  return out;
}

// Roles are stored as a JSON array's text; text that cannot be read gives an empty array.
Json roles_json(const std::string& stored) { return stored_json(stored, Json::array()); }

}  // namespace

void add_admin_routes(HttpServer& api, const ServiceContext& ctx) {
  // Confirms the caller's password for this sign-in session; the admin decisions below need it
  // through stepped_up.
  api.Post("/v1/auth/step-up", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto call = caller_with_body(ctx, req, res);
    if (!call) return;
    auto& [caller, body] = *call;
    BodyReader r(body);
    // Required, from 1 to 1024 characters.
    auto password = r.text("password", 1, 1024, true);
    if (refuse_invalid(r, res)) return;
    const auto now = static_cast<std::int64_t>(ctx.now());
    std::string stored;
    {
      // The attempt is counted before the password is checked, in one
      // transaction with the limit's test: attempts sent at once each take a
      // place under the limit, and those past it are refused unchecked. The
      // count belongs to the account, so a new sign-in does not restart it.
      auto s = must_begin(ctx);
      auto user = must(s.one("SELECT password_hash, step_up_failures, step_up_window FROM users WHERE id = ?",
                             {caller.user_id}));
      // An account without a stored password hash cannot step up at all: 403, not a wrong-password
      // answer.
      if (!user || user->is_null("password_hash")) {
        return send_error(res, 403, "forbidden", "this account has no password to confirm on this stack");
      }
      // For example a window opened at 1000 is still open at 1899 (1000 + 900 > 1899) and closed
      // at 1900, where the count starts again at 0.
      const bool in_window = user->integer("step_up_window") + kStepUpAttemptWindow > now;
      const std::int64_t attempts = in_window ? user->integer("step_up_failures") : 0;
      if (attempts >= kStepUpAttempts) {
        // The lock ends with the window that the first failure opened: say
        // when, so that nobody is told to wait less than they must.
        const std::int64_t left = user->integer("step_up_window") + kStepUpAttemptWindow - now;
        res.set_header("Retry-After", std::to_string(std::max<std::int64_t>(left, 1)));
        return send_error(res, 429, "rate_limited", "too many wrong passwords; wait a few minutes");
      }
      // Counts this attempt before the check, keeping the window's start while it is open and
      // starting a new one at now otherwise.
      must(s.run("UPDATE users SET step_up_failures = ?, step_up_window = ? WHERE id = ?",
                 {attempts + 1, in_window ? user->integer("step_up_window") : now, caller.user_id}));
      must_commit(s);
      // The hash is copied out before the transaction closes, so the slow check below holds no
      // database transaction.
      stored = user->text("password_hash");
    }
    // The digest is checked without holding the database: it takes a while
    // on purpose.
    const bool ok = password_matches(stored, *password);
    // A wrong password leaves its attempt counted.
    if (!ok) return send_error(res, 403, "step_up_required", "the password is not correct");
    auto s = must_begin(ctx);
    // Success clears the count, leaving the window's start, and stamps step_up_at on this sign-in
    // session only; other sessions of the account are not stepped up.
    must(s.run("UPDATE users SET step_up_failures = 0 WHERE id = ?", {caller.user_id}));
    must(s.run("UPDATE auth_sessions SET step_up_at = ? WHERE id = ?", {now, caller.session_id}));
    must_commit(s);
    send_json(res, 200, Json{{"step_up_at", time_text(now)}});
  }));

  // Store-wide figures: accounts, studios, games, installs, consented usage, purchases and
  // clients.
  api.Get("/v1/admin/overview", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    if (!require_admin(ctx, req, res)) return;
    // days is 1 to 90, 30 by default; it bounds new accounts, usage and purchases, but not
    // installs or clients, which use the 30-day active window.
    auto days = query_integer(req, res, "days", 1, 90, 30);
    if (!days) return;
    const auto now = static_cast<std::int64_t>(ctx.now());
    const std::int64_t since = now - *days * kDay;
    auto s = ctx.db->session();
    // seed sums a flag column, so it counts the seed accounts.
    auto accounts = must(s.one("SELECT count(*) AS total, coalesce(sum(seed), 0) AS seed FROM users"));
    std::map<std::string, std::int64_t> roles;
    // Roles are counted here from each account's JSON array; entries that are not strings are
    // skipped.
    for (const Row& r : must(s.query("SELECT roles FROM users"))) {
      for (const auto& role : roles_json(r.text("roles"))) {
        if (role.is_string()) ++roles[role.get<std::string>()];
      }
    }
    Json by_role = Json::object();
    // Only these six roles are answered, in this order, and each only when some account holds it;
    // any other role name is counted but not shown.
    for (const char* role : {"player", "creator", "pro", "curator", "moderator", "admin"}) {
      if (roles.contains(role)) by_role[role] = roles[role];
    }
    std::map<std::int64_t, std::int64_t> per_day;
    // Integer division gives the UTC day number since the Unix epoch, the same day numbers the
    // loop below walks.
    for (const Row& r : must(s.query("SELECT created_at / 86400 AS day, count(*) AS n FROM users WHERE created_at >= ? "
                                     "GROUP BY 1",
                                     {since}))) {
      per_day[r.integer("day")] = r.integer("n");
    }
    Json new_per_day = Json::array();
    // One entry per day from the day after since's day through today; days without sign-ups read 0
    // from the map. With days = 30 that is today − 29 through today: 30 entries.
    for (std::int64_t d = since / kDay + 1; d <= now / kDay; ++d) {
      // The first ten characters of the day's start time as text.
      new_per_day.push_back(Json{{"day", time_text(d * kDay).substr(0, 10)}, {"count", per_day[d]}});
    }
    Json games_by_status = counts_by(s, "SELECT status AS key, count(*) AS n FROM games GROUP BY status");
    // Only consented sessions started in the window; open ones count up to their last_seen_at.
    auto usage = must(s.one("SELECT count(*) AS sessions, count(DISTINCT user_id) AS players, "
                            "coalesce(sum(coalesce(ended_at, last_seen_at) - started_at), 0) AS playtime "
                            "FROM play_sessions WHERE consented = 1 AND started_at >= ?",
                            {since}));
    Json purchases = Json::array();
    // One row per provider and status, ordered by both; amounts are summed in cents and labelled
    // EUR.
    for (const Row& r : must(s.query("SELECT provider, status, count(*) AS n, "
                                     "coalesce(sum(gross_cents), 0) AS gross_cents FROM purchases WHERE created_at >= ? "
                                     "GROUP BY provider, status ORDER BY provider, status",
                                     {since}))) {
      purchases.push_back(Json{{"provider", r.text("provider")},
                               {"status", r.text("status")},
                               {"count", r.integer("n")},
                               {"gross_cents", r.integer("gross_cents")},
                               {"currency", "EUR"}});
    }
    // Clients seen within the 30-day active window, whatever days asks for.
    const std::vector<Value> active = {now - kActiveWindow};
    Json by_version = Json::array(), by_os = Json::array();
    // A client without a version is grouped as 'unknown'; groups run from the most clients down,
    // then by name.
    for (const Row& r : must(s.query("SELECT coalesce(client_version, 'unknown') AS version, count(*) AS n FROM clients "
                                     "WHERE last_seen_at >= ? GROUP BY 1 ORDER BY 2 DESC, 1",
                                     active))) {
      by_version.push_back(Json{{"version", r.text("version")}, {"count", r.integer("n")}});
    }
    for (const Row& r : must(s.query("SELECT coalesce(os, 'unknown') AS os, count(*) AS n FROM clients "
                                     "WHERE last_seen_at >= ? GROUP BY 1 ORDER BY 2 DESC, 1",
                                     active))) {
      by_os.push_back(Json{{"os", r.text("os")}, {"count", r.integer("n")}});
    }
    auto clients = must(s.one("SELECT count(*) AS n FROM clients WHERE last_seen_at >= ?", active));
    Json out;
    out["window_days"] = *days;
    out["accounts"] = Json{{"total", accounts->integer("total")},
                           {"seed", accounts->integer("seed")},
                           {"by_role", std::move(by_role)},
                           {"new_per_day", std::move(new_per_day)}};
    out["studios"] = must(s.one("SELECT count(*) AS n FROM studios"))->integer("n");
    out["games_by_status"] = std::move(games_by_status);
    // "1 = 1" leaves installs unfiltered, so the cutoff becomes ?1.
    out["installs"] = install_counts(s, "1 = 1", {}, now);
    out["usage"] = Json{{"sessions", usage->integer("sessions")},
                        {"players", usage->integer("players")},
                        {"playtime_seconds", usage->integer("playtime")}};
    out["purchases"] = std::move(purchases);
    out["clients"] =
        Json{{"active", clients->integer("n")}, {"by_version", std::move(by_version)}, {"by_os", std::move(by_os)}};
    send_json(res, 200, out);
  }));

  // Live play sessions right now, as kLiveSession defines them.
  api.Get("/v1/admin/playing-now", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    if (!require_admin(ctx, req, res)) return;
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = ctx.db->session();
    // Counts every live session, consented or not; estimated is true when any of them has no
    // heartbeats and is live only by its start time.
    auto total = must(s.one("SELECT count(*) AS n, coalesce(sum(heartbeats = 0), 0) AS estimated FROM play_sessions "
                            "WHERE " +
                                std::string(kLiveSession),
                            {now}));
    Json by_game = Json::array();
    // Only sessions of players who share usage data are named by game.
    for (const Row& r : must(s.query(
             "SELECT games.id AS game_id, games.slug AS game_slug, games.title AS game_title, "
             "count(DISTINCT coalesce(play_sessions.user_id, play_sessions.id)) AS players, "
             "min(play_sessions.started_at) AS oldest FROM play_sessions "
             "JOIN games ON games.id = play_sessions.game_id WHERE " +
                 std::string(kLiveSession) +
                 " AND play_sessions.consented = 1 GROUP BY games.id ORDER BY 4 DESC, games.title",
             {now}))) {
      by_game.push_back(Json{{"game", game_ref(r)},
                             {"players", r.integer("players")},
                             {"oldest_started_at", time_text(r.integer("oldest"))}});
    }
    send_json(res, 200,
              Json{{"as_of", time_text(now)},
                   {"sessions", total->integer("n")},
                   {"estimated", total->integer("estimated") > 0},
                   {"by_game", std::move(by_game)}});
  }));

  // Pages over games, optionally filtered by status and by a title fragment.
  api.Get("/v1/admin/games", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    if (!require_admin(ctx, req, res)) return;
    auto paging = read_paging(req, res, 50);
    if (!paging) return;
    // status is one of kGameStatuses, or empty for all.
    auto status = query_choice(req, res, "status", kGameStatuses);
    if (!status) return;
    const std::string q = trim_spaces(req.get_param_value("q"));
    if (code_points(q) > 80) return send_error(res, 400, "validation_failed", "q: at most 80 characters");
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = ctx.db->session();
    // An empty status or q turns its condition off through "? = ''"; q matches any part of the
    // title, compared in lower case.
    auto games = must(load_games(s, "(? = '' OR games.status = ?) AND (? = '' OR instr(lower(games.title), lower(?)) > 0)",
                                 {*status, *status, q, q}, "games.title, games.id"));
    Json items = Json::array();
    // Paging happens here, not in SQL: every matching game is loaded, and only those on the page
    // get the per-game queries of admin_game_row.
    for (std::size_t i = static_cast<std::size_t>(paging->offset);
         i < games.size() && i < static_cast<std::size_t>(paging->offset + paging->limit); ++i) {
      items.push_back(admin_game_row(s, games[i], now));
    }
    // The games from the offset on, given to next_cursor as the other routes give it the rows of
    // their one-extra query. For example 120 games, offset 100, limit 50 give 20.
    const std::size_t left = games.size() > static_cast<std::size_t>(paging->offset)
                                 ? games.size() - static_cast<std::size_t>(paging->offset)
                                 : 0;
    send_json(res, 200, Json{{"items", std::move(items)}, {"next_cursor", next_cursor(*paging, left)}});
  }));

  api.Get(R"(/v1/admin/games/([^/]+))", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    if (!require_admin(ctx, req, res)) return;
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = ctx.db->session();
    auto game = must(load_game(s, std::string(req.matches[1])));
    // The path segment is handed to load_game as it is.
    if (!game) return send_error(res, 404, "not_found", "no such game");
    Json out = admin_game_row(s, *game, now);
    // kLiveSession uses ?1 for now, so the game id is ?2 and the parameters go in that order.
    auto live = must(s.one("SELECT count(*) AS n, coalesce(sum(consented), 0) AS consented, "
                           "coalesce(sum(heartbeats = 0), 0) AS estimated FROM play_sessions "
                           "WHERE play_sessions.game_id = ?2 AND " + std::string(kLiveSession),
                           {now, game->id}));
    // consented counts how many of the live sessions share usage; the total includes those that do
    // not.
    out["playing_now"] = Json{{"sessions", live->integer("n")},
                              {"consented", live->integer("consented")},
                              {"estimated", live->integer("estimated") > 0}};
    Json channels = Json::array();
    // Channels run stable, beta, then any other; the join leaves out a channel whose build row is
    // absent.
    for (const Row& c : must(s.query("SELECT channels.channel, channels.platform, builds.id AS build_id, builds.version "
                                     "FROM channels "
                                     "JOIN builds ON builds.id = channels.build_id WHERE channels.game_id = ? "
                                     "ORDER BY CASE channels.channel WHEN 'stable' THEN 0 WHEN 'beta' THEN 1 ELSE 2 END",
                                     {game->id}))) {
      const std::string& channel = c.text("channel");
      channels.push_back(Json{{"channel", channel},
                              {"platform", c.text("platform")},
                              {"current_build", {{"id", c.text("build_id")}, {"version", c.text("version")}}},
                              {"installs", install_counts(s, "game_id = ?1 AND channel = ?2", {game->id, channel}, now)},
                              {"pending_updates", pending_updates(s, "game_id = ?1 AND channel = ?2", {game->id, channel})}});
    }
    out["channels"] = std::move(channels);
    Json builds = Json::array();
    // Ready builds, newest first; rowid orders builds created in the same second.
    for (const Row& b : must(s.query("SELECT id, version, channel FROM builds WHERE game_id = ? AND status = 'ready' "
                                     "ORDER BY created_at DESC, rowid DESC",
                                     {game->id}))) {
      builds.push_back(Json{{"build_id", b.text("id")},
                            {"version", b.text("version")},
                            {"channel", b.text("channel")},
                            {"installs", install_counts(s, "build_id = ?1", {b.text("id")}, now)}});
    }
    out["builds"] = std::move(builds);
    Json sales = Json::array();
    // Paid purchases only, one row per provider.
    for (const Row& r : must(s.query("SELECT provider, count(*) AS n, coalesce(sum(gross_cents), 0) AS gross_cents "
                                     "FROM purchases WHERE game_id = ? AND status = 'paid' GROUP BY provider "
                                     "ORDER BY provider",
                                     {game->id}))) {
      sales.push_back(Json{{"provider", r.text("provider")},
                           {"count", r.integer("n")},
                           {"gross_cents", r.integer("gross_cents")},
                           {"currency", "EUR"}});
    }
    out["sales"] = std::move(sales);
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> per_day;
    // A session's whole playtime is put on the day it started. The query reaches 31 days back,
    // while the loop below shows day numbers today − 30 through today: 31 entries, days without
    // play reading 0.
    for (const Row& r : must(s.query("SELECT started_at / 86400 AS day, "
                                     "coalesce(sum(coalesce(ended_at, last_seen_at) - started_at), 0) AS playtime, "
                                     "count(DISTINCT user_id) AS players FROM play_sessions WHERE game_id = ? AND "
                                     "consented = 1 AND started_at >= ? GROUP BY 1",
                                     {game->id, now - 31 * kDay}))) {
      per_day[r.integer("day")] = {r.integer("playtime"), r.integer("players")};
    }
    Json days = Json::array();
    for (std::int64_t d = now / kDay - 30; d <= now / kDay; ++d) {
      days.push_back(Json{{"day", time_text(d * kDay).substr(0, 10)},
                          {"playtime_seconds", per_day[d].first},
                          {"players", per_day[d].second}});
    }
    out["playtime_per_day"] = std::move(days);
    send_json(res, 200, out);
  }));

  // Pages over accounts, searched by display name or email and sorted by one of five fixed keys.
  api.Get("/v1/admin/players", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    if (!require_admin(ctx, req, res)) return;
    auto paging = read_paging(req, res, 50);
    if (!paging) return;
    // An empty sort falls to created_at through the "" entry of the table below; any order but
    // "asc", the empty one included, sorts descending.
    auto sort = query_choice(req, res, "sort", {"signed_up", "last_active", "owned", "played", "playtime"});
    if (!sort) return;
    auto order = query_choice(req, res, "order", {"asc", "desc"});
    if (!order) return;
    const std::string q = trim_spaces(req.get_param_value("q"));
    if (code_points(q) > 120) return send_error(res, 400, "validation_failed", "q: at most 120 characters");
    // Column names come from this fixed table, never from the request.
    const std::map<std::string, std::string> columns = {{"signed_up", "created_at"},  {"last_active", "last_active_at"},
                                                        {"owned", "owned"},           {"played", "played"},
                                                        {"playtime", "playtime"},     {"", "created_at"}};
    const std::string direction = *order == "asc" ? "ASC" : "DESC";
    auto s = ctx.db->session();
    // NULLS LAST puts accounts without a value, such as those never active, at the end in both
    // directions; users.id breaks ties so that pages do not overlap.
    auto rows = must(s.query(
        "SELECT users.id, users.display_name, users.roles, users.seed, users.created_at, users.last_active_at, "
        "(SELECT count(*) FROM library WHERE library.user_id = users.id) AS owned, "
        "(SELECT client_version FROM clients WHERE clients.user_id = users.id ORDER BY last_seen_at DESC LIMIT 1) "
        "AS client_version, "
        "(SELECT count(DISTINCT game_id) FROM play_sessions WHERE play_sessions.user_id = users.id) AS played, "
        "(SELECT coalesce(sum(coalesce(ended_at, last_seen_at) - started_at), 0) FROM play_sessions "
        "WHERE play_sessions.user_id = users.id) AS playtime, users.analytics FROM users "
        "WHERE (? = '' OR instr(lower(coalesce(users.display_name, '')), lower(?)) > 0 OR "
        "instr(lower(users.email), lower(?)) > 0) ORDER BY " +
            columns.at(*sort) + " " + direction + " NULLS LAST, users.id LIMIT ? OFFSET ?",
        {q, q, q, paging->limit + 1, paging->offset}));
    Json items = Json::array();
    for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(paging->limit); ++i) {
      const Row& r = rows[i];
      items.push_back(Json{{"id", r.text("id")},
                           {"display_name", r.is_null("display_name") ? Json() : Json(r.text("display_name"))},
                           {"roles", roles_json(r.text("roles"))},
                           {"seed", r.integer("seed") != 0},
                           {"signed_up_at", time_text(r.integer("created_at"))},
                           {"last_active_at", time_json(r, "last_active_at")},
                           {"owned_games", r.integer("owned")},
                           {"client_version", r.is_null("client_version") ? Json() : Json(r.text("client_version"))},
                           // Usage is shown only for accounts that share it.
                           {"usage", r.integer("analytics") != 0
                                         ? Json{{"games_played", r.integer("played")},
                                                {"playtime_seconds", r.integer("playtime")}}
                                         : Json()}});
    }
    // rows holds up to limit + 1 rows; next_cursor is given them all, the extra one included.
    send_json(res, 200, Json{{"items", std::move(items)}, {"next_cursor", next_cursor(*paging, rows.size())}});
  }));

  // One account in full: roles, studios, consent, library, installs, clients, recent sessions,
  // purchases and any live session.
  api.Get(R"(/v1/admin/players/([^/]+))", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    if (!require_admin(ctx, req, res)) return;
    const std::string id = req.matches[1];
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = ctx.db->session();
    auto u = must(s.one("SELECT id, email, display_name, seed, created_at, last_active_at, roles, analytics, ads, "
                        "diagnostics, consent_updated_at FROM users WHERE id = ?",
                        {id}));
    if (!u) return send_error(res, 404, "not_found", "no such account");
    Json studios = Json::array();
    for (const Row& r : must(s.query("SELECT studios.id, studios.name, studios.slug, studio_members.role FROM studio_members "
                                     "JOIN studios ON studios.id = studio_members.studio_id WHERE user_id = ? "
                                     "ORDER BY studios.name",
                                     {id}))) {
      studios.push_back(
          Json{{"id", r.text("id")}, {"name", r.text("name")}, {"slug", r.text("slug")}, {"role", r.text("role")}});
    }
    Json library = Json::array();
    for (const Row& r : must(s.query("SELECT games.id AS game_id, games.slug AS game_slug, games.title AS game_title, "
                                     "library.acquisition, library.acquired_at FROM library "
                                     "JOIN games ON games.id = library.game_id WHERE user_id = ? "
                                     "ORDER BY library.acquired_at DESC",
                                     {id}))) {
      library.push_back(Json{{"game", game_ref(r)},
                             {"acquisition", r.text("acquisition")},
                             {"acquired_at", time_text(r.integer("acquired_at"))}});
    }
    Json installs = Json::array();
    // update_pending is computed for every install, but answered true only for one still
    // installed.
    for (const Row& r : must(s.query(
             "SELECT installs.install_id, games.id AS game_id, games.slug AS game_slug, games.title AS game_title, "
             "installs.channel, builds.version, installs.state, installs.installed_at, installs.last_seen_at, "
             "EXISTS (SELECT 1 FROM channels WHERE channels.game_id = installs.game_id AND channels.channel = "
             "installs.channel AND channels.build_id != coalesce(installs.build_id, '')) AS update_pending "
             "FROM installs JOIN games ON games.id = installs.game_id LEFT JOIN builds ON builds.id = installs.build_id "
             "WHERE installs.user_id = ? ORDER BY installs.last_seen_at DESC",
             {id}))) {
      installs.push_back(Json{{"install_id", r.text("install_id")},
                              {"game", game_ref(r)},
                              {"channel", r.text("channel")},
                              {"version", r.is_null("version") ? Json() : Json(r.text("version"))},
                              {"state", r.text("state")},
                              {"update_pending", r.text("state") == "installed" && r.integer("update_pending") != 0},
                              {"installed_at", time_json(r, "installed_at")},
                              {"last_seen_at", time_json(r, "last_seen_at")}});
    }
    Json clients = Json::array();
    for (const Row& r : must(s.query("SELECT install_id, client_version, os, arch, first_seen_at, last_seen_at FROM clients "
                                     "WHERE user_id = ? ORDER BY last_seen_at DESC",
                                     {id}))) {
      clients.push_back(Json{{"install_id", r.text("install_id")},
                             {"client_version", r.is_null("client_version") ? Json() : Json(r.text("client_version"))},
                             {"os", r.is_null("os") ? Json() : Json(r.text("os"))},
                             {"arch", r.is_null("arch") ? Json() : Json(r.text("arch"))},
                             {"first_seen_at", time_text(r.integer("first_seen_at"))},
                             {"last_seen_at", time_text(r.integer("last_seen_at"))}});
    }
    Json sessions = Json::array();
    // The 50 latest ended sessions; a session still open appears only as current_session below,
    // when live.
    for (const Row& r : must(s.query("SELECT play_sessions.id, games.id AS game_id, games.slug AS game_slug, "
                                     "games.title AS game_title, started_at, ended_at, end_reason, consented "
                                     "FROM play_sessions JOIN games ON games.id = play_sessions.game_id "
                                     "WHERE user_id = ? AND ended_at IS NOT NULL ORDER BY started_at DESC LIMIT 50",
                                     {id}))) {
      sessions.push_back(Json{{"id", r.text("id")},
                              {"game", game_ref(r)},
                              {"started_at", time_text(r.integer("started_at"))},
                              {"duration_seconds", std::max<std::int64_t>(0, r.integer("ended_at") - r.integer("started_at"))},
                              {"end_reason", r.is_null("end_reason") ? Json() : Json(r.text("end_reason"))},
                              {"consented", r.integer("consented") != 0}});
    }
    Json purchases = Json::array();
    for (const Row& r : must(s.query(std::string(kPurchaseRecordSelect) +
                                         "WHERE purchases.user_id = ? ORDER BY purchases.created_at DESC",
                                     {id}))) {
      purchases.push_back(purchase_record(r));
    }
    // The most recent live session of the account, consented or not; kLiveSession takes now as ?1,
    // so the account is ?2.
    auto current = must(s.one("SELECT play_sessions.id, games.id AS game_id, games.slug AS game_slug, "
                              "games.title AS game_title, started_at, last_seen_at, heartbeats FROM play_sessions "
                              "JOIN games ON games.id = play_sessions.game_id WHERE "
                              "play_sessions.user_id = ?2 AND " + std::string(kLiveSession) +
                                  " ORDER BY started_at DESC LIMIT 1",
                              {now, id}));
    Json out;
    out["id"] = u->text("id");
    out["email"] = u->text("email");
    out["display_name"] = u->is_null("display_name") ? Json() : Json(u->text("display_name"));
    out["seed"] = u->integer("seed") != 0;
    out["signed_up_at"] = time_text(u->integer("created_at"));
    out["last_active_at"] = time_json(*u, "last_active_at");
    out["roles"] = roles_json(u->text("roles"));
    out["studios"] = std::move(studios);
    out["consent"] = Json{{"analytics", u->integer("analytics") != 0},
                          {"ads", u->integer("ads") != 0},
                          {"diagnostics", u->integer("diagnostics") != 0},
                          {"updated_at", time_json(*u, "consent_updated_at")}};
    out["library"] = std::move(library);
    out["installs"] = std::move(installs);
    out["clients"] = std::move(clients);
    out["sessions"] = std::move(sessions);
    out["purchases"] = std::move(purchases);
    out["current_session"] =
        current ? Json{{"id", current->text("id")},
                       {"game", game_ref(*current)},
                       {"started_at", time_text(current->integer("started_at"))},
                       {"heartbeat_at",
                        current->integer("heartbeats") > 0 ? Json(time_text(current->integer("last_seen_at"))) : Json()},
                       {"estimated", current->integer("heartbeats") == 0}}
                : Json();
    send_json(res, 200, out);
  }));

  // Three more queries per studio: games by status, members and followers. Its row must hold the
  // five columns named below.
  auto studio_row = [](Session& s, const Row& r) {
    // id, slug, name, identity_status, created_at
    const std::string& id = r.text("id");
    Json by_status =
        counts_by(s, "SELECT status AS key, count(*) AS n FROM games WHERE studio_id = ? GROUP BY status", {id});
    return Json{{"id", id},
                {"slug", r.text("slug")},
                {"name", r.text("name")},
                {"identity_status", r.text("identity_status")},
                {"members",
                 must(s.one("SELECT count(*) AS n FROM studio_members WHERE studio_id = ?", {id}))->integer("n")},
                {"games_by_status", std::move(by_status)},
                {"followers", must(s.one("SELECT count(*) AS n FROM follows WHERE studio_id = ?", {id}))->integer("n")},
                {"created_at", time_text(r.integer("created_at"))}};
  };

  // Pages over studios, searched by name or slug.
  api.Get("/v1/admin/studios", handled([&ctx, studio_row](const httplib::Request& req, httplib::Response& res) {
    if (!require_admin(ctx, req, res)) return;
    auto paging = read_paging(req, res, 50);
    if (!paging) return;
    const std::string q = trim_spaces(req.get_param_value("q"));
    if (code_points(q) > 80) return send_error(res, 400, "validation_failed", "q: at most 80 characters");
    auto s = ctx.db->session();
    // The name is compared in lower case; the slug is compared as stored against q in lower case.
    auto rows = must(s.query("SELECT id, slug, name, identity_status, created_at FROM studios WHERE ? = '' OR "
                             "instr(lower(name), lower(?)) > 0 OR instr(slug, lower(?)) > 0 ORDER BY name, id LIMIT ? OFFSET ?",
                             {q, q, q, paging->limit + 1, paging->offset}));
    Json items = Json::array();
    for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(paging->limit); ++i) {
      items.push_back(studio_row(s, rows[i]));
    }
    send_json(res, 200, Json{{"items", std::move(items)}, {"next_cursor", next_cursor(*paging, rows.size())}});
  }));

  // One studio with its members, games and campaigns.
  api.Get(R"(/v1/admin/studios/([^/]+))", handled([&ctx, studio_row](const httplib::Request& req, httplib::Response& res) {
    if (!require_admin(ctx, req, res)) return;
    const std::string id = req.matches[1];
    auto s = ctx.db->session();
    auto row = must(s.one("SELECT id, slug, name, identity_status, created_at FROM studios WHERE id = ?", {id}));
    if (!row) return send_error(res, 404, "not_found", "no such studio");
    Json out = studio_row(s, *row);
    Json members = Json::array();
    for (const Row& m : must(s.query("SELECT users.id, users.display_name, studio_members.role, studio_members.since "
                                     "FROM studio_members JOIN users ON users.id = studio_members.user_id WHERE studio_id = ? "
                                     "ORDER BY studio_members.since, users.id",
                                     {id}))) {
      members.push_back(Json{{"id", m.text("id")},
                             {"display_name", m.is_null("display_name") ? Json() : Json(m.text("display_name"))},
                             {"role", m.text("role")},
                             {"since", time_text(m.integer("since"))}});
    }
    Json games = Json::array();
    // stable_version takes the first stable channel by platform name when a game has several; the
    // charter is the latest acceptance, both of its columns read from that same ordering.
    for (const Row& g : must(s.query(
             "SELECT games.id, games.slug, games.title, games.status, games.velmarix_no, "
             "(SELECT builds.version FROM channels JOIN builds ON builds.id = channels.build_id WHERE channels.game_id = "
             "games.id AND channels.channel = 'stable' ORDER BY channels.platform LIMIT 1) AS stable_version, "
             "(SELECT count(*) FROM builds WHERE builds.game_id = games.id AND builds.status = 'ready') AS ready_builds, "
             "(SELECT version FROM charter_acceptances WHERE game_id = games.id ORDER BY accepted_at DESC LIMIT 1) "
             "AS charter_version, "
             "(SELECT accepted_at FROM charter_acceptances WHERE game_id = games.id ORDER BY accepted_at DESC LIMIT 1) "
             "AS charter_accepted_at "
             "FROM games WHERE studio_id = ? ORDER BY games.title",
             {id}))) {
      games.push_back(Json{{"id", g.text("id")},
                           {"slug", g.text("slug")},
                           {"title", g.text("title")},
                           {"status", g.text("status")},
                           {"velmarix_no", g.is_null("velmarix_no") ? Json() : Json(g.integer("velmarix_no"))},
                           {"stable_version", g.is_null("stable_version") ? Json() : Json(g.text("stable_version"))},
                           {"ready_builds", g.integer("ready_builds")},
                           {"charter", g.is_null("charter_version")
                                           ? Json()
                                           : Json{{"version", g.text("charter_version")},
                                                  {"accepted_at", time_text(g.integer("charter_accepted_at"))}}}});
    }
    Json campaigns = Json::array();
    for (const Row& c : must(s.query("SELECT campaigns.id, campaigns.game_id, campaigns.name, campaigns.channel, "
                                     "(SELECT count(*) FROM campaign_links WHERE campaign_id = campaigns.id) AS links, "
                                     "campaigns.sample "
                                     "FROM campaigns JOIN games ON games.id = campaigns.game_id WHERE games.studio_id = ? "
                                     "ORDER BY campaigns.created_at DESC",
                                     {id}))) {
      campaigns.push_back(Json{{"id", c.text("id")},
                               {"game_id", c.text("game_id")},
                               {"name", c.text("name")},
                               {"channel", c.text("channel")},
                               {"links", c.integer("links")},
                               {"sample", c.integer("sample") != 0}});
    }
    out["members_list"] = std::move(members);
    out["games"] = std::move(games);
    out["campaigns"] = std::move(campaigns);
    send_json(res, 200, out);
  }));

  // Pages over studios by publishing access, optionally filtered to one status.
  api.Get("/v1/admin/publish-access", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    if (!require_admin(ctx, req, res)) return;
    auto paging = read_paging(req, res, 50);
    if (!paging) return;
    auto status = query_choice(req, res, "status", {"none", "requested", "approved", "rejected", "revoked"});
    if (!status) return;
    auto s = ctx.db->session();
    // Without a status: every studio that ever asked, waiting ones first.
    auto rows = must(s.query("SELECT id FROM studios WHERE (? = '' AND publish_access != 'none') OR publish_access = ? "
                             "ORDER BY publish_access != 'requested', access_requested_at DESC, name LIMIT ? OFFSET ?",
                             {*status, *status, paging->limit + 1, paging->offset}));
    Json items = Json::array();
    for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(paging->limit); ++i) {
      items.push_back(studio_access_row(s, rows[i].text("id")));
    }
    send_json(res, 200, Json{{"items", std::move(items)}, {"next_cursor", next_cursor(*paging, rows.size())}});
  }));

  // Decides a studio's publishing access, then tells each of its owners.
  api.Post(R"(/v1/admin/studios/([^/]+)/publish-access)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_admin(ctx, req, res);
    if (!caller) return;
    auto body = body_object(req, res);
    if (!body) return;
    BodyReader r(*body);
    auto decision = r.one_of("decision", {"approve", "reject", "revoke"}, true);
    // Optional, up to 500 characters; an empty reason is stored as null and left out of the
    // notice.
    auto reason = r.text("reason", 0, 500, false, true);
    if (refuse_invalid(r, res)) return;
    const std::string id = req.matches[1];
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = must_begin(ctx);
    auto st = must(s.one("SELECT publish_access, name FROM studios WHERE id = ?", {id}));
    if (!st) return send_error(res, 404, "not_found", "no such studio");
    // The studio is looked up before the step-up check, so an unknown studio is answered 404 even
    // without a step-up.
    if (!stepped_up(s, *caller, now, res)) return;
    const std::string from = st->text("publish_access");
    const std::string to = *decision == "approve" ? "approved" : (*decision == "reject" ? "rejected" : "revoked");
    // approve is allowed from any state but approved (none and revoked included); reject only from
    // requested; revoke only from approved. Anything else is a 409.
    const bool allowed = (*decision == "approve" && from != "approved") || (*decision == "reject" && from == "requested") ||
                         (*decision == "revoke" && from == "approved");
    if (!allowed) return send_error(res, 409, "conflict", "the studio's request changed meanwhile");
    const Value why = reason && !reason->empty() ? Value(*reason) : Value(nullptr);
    // The WHERE repeats the state read above, so the row changes only from the state the decision
    // was checked against.
    must(s.run("UPDATE studios SET publish_access = ?, access_decided_at = ?, access_reason = ? WHERE id = ? AND "
               "publish_access = ?",
               {to, now, why, id, from}));
    const std::string kind = "publish_access." + to;
    const std::string title = to == "approved" ? "Publishing is open" : (to == "rejected" ? "Publishing request declined"
                                                                                          : "Publishing access revoked");
    // For example a studio named Foo rejected with reason "incomplete" reads "Foo may not publish
    // builds: incomplete"; without a reason the text ends with a full stop.
    const std::string text = to == "approved" ? st->text("name") + " may now publish builds."
                                              : st->text("name") + " may not publish builds" +
                                                    (reason && !reason->empty() ? ": " + *reason : ".");
    Json data{{"studio_id", id}, {"studio_name", st->text("name")}};
    if (reason && !reason->empty()) data["reason"] = *reason;
    const std::string action =
        Json{{"target", "workshop"}, {"label", "Open the workshop"}, {"path", "/workshop"}}.dump();
    // One notification per owner, each with a new id; all share the same action and data.
    for (const Row& owner : must(s.query("SELECT user_id FROM studio_members WHERE studio_id = ? AND role = 'owner'", {id}))) {
      must(s.run("INSERT INTO notifications (id, user_id, kind, title, body, action, data, created_at) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                 {base::new_uuid_v4(), owner.text("user_id"), kind, title, text, action, data.dump(), now}));
    }
    // The event is written in the same transaction as the decision.
    must(record_event(s, "studio.publish_access_decided", caller->user_id, std::nullopt,
                      Json{{"studio_id", id}, {"status", to}}, now));
    must_commit(s);
    // The answer is read after the commit, showing the studio as decided.
    send_json(res, 200, studio_access_row(s, id));
  }));

  // Pages over professional-access requests, received ones first.
  api.Get("/v1/admin/pro-access-requests", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    if (!require_admin(ctx, req, res)) return;
    auto paging = read_paging(req, res, 50);
    if (!paging) return;
    auto status = query_choice(req, res, "status", {"received", "approved", "rejected"});
    if (!status) return;
    auto s = ctx.db->session();
    auto rows = must(s.query(std::string(kProReviewSelect) +
                                 "WHERE ? = '' OR pro_requests.status = ? ORDER BY pro_requests.status != 'received', "
                                 "pro_requests.created_at DESC, pro_requests.id LIMIT ? OFFSET ?",
                             {*status, *status, paging->limit + 1, paging->offset}));
    Json items = Json::array();
    for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(paging->limit); ++i) {
      items.push_back(pro_review(rows[i]));
    }
    send_json(res, 200, Json{{"items", std::move(items)}, {"next_cursor", next_cursor(*paging, rows.size())}});
  }));

  // Approves or rejects one professional-access request.
  api.Post(R"(/v1/admin/pro-access-requests/([^/]+)/decision)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_admin(ctx, req, res);
    if (!caller) return;
    auto body = body_object(req, res);
    if (!body) return;
    BodyReader r(*body);
    auto status = r.one_of("status", {"approved", "rejected"}, true);
    auto note = r.text("note", 0, 500, false, true);
    if (refuse_invalid(r, res)) return;
    const std::string id = req.matches[1];
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = must_begin(ctx);
    auto row = must(s.one("SELECT status, user_id, kind FROM pro_requests WHERE id = ?", {id}));
    if (!row) return send_error(res, 404, "not_found", "no such request");
    // The request is looked up before the step-up check, so an unknown id is answered 404 even
    // without a step-up.
    if (!stepped_up(s, *caller, now, res)) return;
    // Only a received request can be decided; the UPDATE repeats this condition.
    if (row->text("status") != "received") return send_error(res, 409, "conflict", "this request was decided meanwhile");
    must(s.run("UPDATE pro_requests SET status = ?, note = ?, decided_at = ?, decided_by = ? WHERE id = ? AND "
               "status = 'received'",
               {*status, note && !note->empty() ? Value(*note) : Value(nullptr), now, caller->user_id, id}));
    if (*status == "approved") {
      // Approval adds the pro role only when the account lacks it; a rejection leaves the roles
      // untouched.
      auto roles = must(roles_of(s, row->text("user_id")));
      if (!has_any_role(roles, {"pro"})) {
        roles.push_back("pro");
        must(s.run("UPDATE users SET roles = ? WHERE id = ?", {nlohmann::json(roles).dump(), row->text("user_id")}));
      }
    }
    must(record_event(s, "pro_access.decided", caller->user_id, std::nullopt,
                      Json{{"request_id", id}, {"kind", row->text("kind")}, {"status", *status}}, now));
    must_commit(s);
    // Reads the request back, with the asking account, after the commit.
    send_json(res, 200, pro_review(*must(s.one(std::string(kProReviewSelect) + "WHERE pro_requests.id = ?", {id}))));
  }));
}

}  // namespace velmarix::local_service
