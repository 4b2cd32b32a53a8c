// Curation: the queue of submitted games, a game's file, starting a review,
// the decision with its store number and release, the release itself, the
// decision log and the event log. Only the curation team (curator,
// moderator, admin) reaches these; a member of a game's own studio may read
// its file but never decide on it.
//
// Numbers and batches: an acceptance takes the next store number (numbers
// are final and never reused: the unique index on games.velmarix_no keeps
// two acceptances from taking one). Games released on the same UTC day form
// one batch; a day without one opens the next batch.
#include "base/uuid.hpp"
#include "local-service/api_events.hpp"
#include "local-service/game_records.hpp"
#include "local-service/routes/routes.hpp"

namespace velmarix::local_service {
namespace {

// Gives one more than the highest store number any game holds, or 1 when no game has one yet.
// Nothing is reserved here: the caller must write the number inside the same transaction, and the
// game file shows the same value only as a preview. Example: the highest number is 41, so the next
// is 42.
std::int64_t next_number(Session& s) {
  return must(s.one("SELECT coalesce(max(velmarix_no), 0) + 1 AS n FROM games"))->integer("n");
}

// The batch of the games released on the UTC day of `when`.
std::int64_t batch_for(Session& s, std::int64_t when) {
  // Integer division gives the day index of `when`, for example 1700000000 / 86400 = 19675. The
  // query below divides by the literal 86400, so both sides agree only while kDay is one day in
  // seconds.
  const std::int64_t day = when / kDay;
  // A released game counts on the day it really went out, and any other game on its planned
  // release day. LIMIT 1 is enough because every game of one day carries the same batch.
  auto same = must(s.one("SELECT batch_no FROM games WHERE batch_no IS NOT NULL AND "
                         "coalesce(released_at, release_at) / 86400 = ? LIMIT 1",
                         {day}));
  if (same) return same->integer("batch_no");
  // No game falls on that day, so it opens a new batch one past the highest, or batch 1 when none
  // exists. Example: batches 1 to 3 exist and the day is new, so it gets 4.
  return must(s.one("SELECT coalesce(max(batch_no), 0) + 1 AS n FROM games"))->integer("n");
}

// The curator's display name and the store number may be null. The store number is null for every
// outcome but an acceptance, because the decision route stores a null number for those.
Json decision_json(const Row& r) {
  // A row of kDecisionSelect.
  return Json{{"id", r.text("id")},
              {"game", {{"id", r.text("game_id")}, {"slug", r.text("game_slug")}, {"title", r.text("game_title")}}},
              {"curator",
               {{"id", r.text("curator_id")},
                {"display_name", r.is_null("curator_name") ? Json() : Json(r.text("curator_name"))}}},
              {"outcome", r.text("outcome")},
              {"reason", r.text("reason")},
              {"velmarix_no", r.is_null("velmarix_no") ? Json() : Json(r.integer("velmarix_no"))},
              {"release_at", time_json(r, "release_at")},
              {"decided_at", time_text(r.integer("decided_at"))}};
}

// The trailing space lets callers append a WHERE or ORDER BY clause directly. The inner joins drop
// any decision whose game or curator row is missing.
constexpr std::string_view kDecisionSelect =
    "SELECT decisions.id, games.id AS game_id, games.slug AS game_slug, games.title AS game_title, "
    "users.id AS curator_id, users.display_name AS curator_name, decisions.outcome, decisions.reason, "
    "decisions.velmarix_no, decisions.release_at, decisions.decided_at FROM decisions "
    "JOIN games ON games.id = decisions.game_id JOIN users ON users.id = decisions.curator_id ";

// The game for a curator's action; none with 404 sent. Sends 403
// "conflict_of_interest" when the curator is a member of its studio and
// `deciding`.
std::optional<GameRow> game_for_curator(Session& s, const Caller& caller, const std::string& game_id, bool deciding,
                                        httplib::Response& res) {
  // Reading a game's file passes `deciding` as false, so studio members reach their own game's
  // file. Starting a review, deciding and releasing pass true.
  auto game = must(load_game(s, game_id));
  if (!game) {
    send_error(res, 404, "not_found", "no such game");
    return std::nullopt;
  }
  // Any role in the studio counts, since only whether studio_role found a role is tested.
  if (deciding && must(studio_role(s, game->studio_id, caller.user_id))) {
    send_error(res, 403, "conflict_of_interest", "a member of the game's studio cannot decide on it");
    return std::nullopt;
  }
  return game;
}

}  // namespace

void add_curation_routes(HttpServer& api, const ServiceContext& ctx) {
  // Lists the games waiting for curation. Only curation team members get past require_role;
  // everyone else gets its refusal and the handler returns.
  api.Get("/v1/curation/queue", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_role(ctx, req, res, kCurationTeam);
    if (!caller) return;
    // Taken once, so every item's waiting_days is measured from the same instant.
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = ctx.db->session();
    Json items = Json::array();
    // Oldest submission first: the queue is worked in order.
    for (const Row& r : must(s.query(
             "SELECT games.id, games.slug, games.title, studios.id AS studio_id, studios.name AS studio_name, "
             "studios.slug AS studio_slug, games.genre, "
             "submissions.submitted_at, games.status FROM games JOIN studios ON studios.id = games.studio_id "
             "JOIN submissions ON submissions.game_id = games.id AND submissions.closed_at IS NULL "
             "WHERE games.status IN ('submitted', 'in_review') ORDER BY submissions.submitted_at, games.title"))) {
      // waiting_days counts whole days, rounded down, and is clamped to 0 when submitted_at lies
      // ahead of now. Example: a wait of 3.9 days shows as 3.
      items.push_back(Json{{"game",
                            {{"id", r.text("id")},
                             {"slug", r.text("slug")},
                             {"title", r.text("title")},
                             {"studio",
                              {{"id", r.text("studio_id")}, {"name", r.text("studio_name")}, {"slug", r.text("studio_slug")}}},
                             {"genre", r.text("genre")}}},
                           {"submitted_at", time_text(r.integer("submitted_at"))},
                           {"waiting_days", std::max<std::int64_t>(0, (now - r.integer("submitted_at")) / kDay)},
                           {"status", r.text("status")}});
    }
    send_json(res, 200, Json{{"items", std::move(items)}});
  }));

  // Returns a game's full file: its latest submission, its build, its charter log, its decisions
  // and the next store number.
  api.Get(R"(/v1/curation/games/([^/]+))", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_role(ctx, req, res, kCurationTeam);
    if (!caller) return;
    auto s = ctx.db->session();
    auto game = game_for_curator(s, *caller, req.matches[1], false, res);
    if (!game) return;
    // Takes the latest submission whether open or closed, so an already decided game still shows
    // its last file. The rowid breaks ties between equal submission times.
    auto sub = must(s.one("SELECT id, submitted_at, review_started_at, recipe_snapshot, build_id FROM submissions "
                          "WHERE game_id = ? ORDER BY submitted_at DESC, rowid DESC LIMIT 1",
                          {game->id}));
    if (!sub) return send_error(res, 404, "not_found", "this game has no submission");
    Json build;
    std::optional<Row> b;
    // Prefers the build the submission names. If that is absent or the row is gone, it falls back
    // to the game's newest build that was not abandoned.
    if (!sub->is_null("build_id")) {
      b = must(s.one("SELECT " + std::string(kBuildColumns) + " FROM builds WHERE id = ?", {sub->text("build_id")}));
    }
    if (!b) {
      b = must(s.one("SELECT " + std::string(kBuildColumns) +
                         " FROM builds WHERE game_id = ? AND status != 'abandoned' "
                         "ORDER BY created_at DESC, rowid DESC LIMIT 1",
                     {game->id}));
    }
    // The build stays a null JSON value when neither query finds a build.
    if (b) build = build_summary_json(s, *b);
    Json charter = Json::array();
    // Every charter acceptance of the game, newest first, with its build id null when the
    // acceptance named none.
    for (const Row& c : must(s.query("SELECT version, accepted_at, user_id, build_id, via FROM charter_acceptances "
                                     "WHERE game_id = ? ORDER BY accepted_at DESC, rowid DESC",
                                     {game->id}))) {
      charter.push_back(Json{{"charter_version", c.text("version")},
                             {"accepted_at", time_text(c.integer("accepted_at"))},
                             {"user_id", c.text("user_id")},
                             {"build_id", c.is_null("build_id") ? Json() : Json(c.text("build_id"))},
                             {"via", c.text("via")}});
    }
    Json decisions = Json::array();
    for (const Row& d : must(s.query(std::string(kDecisionSelect) +
                                         "WHERE decisions.game_id = ? ORDER BY decisions.decided_at DESC, decisions.rowid DESC",
                                     {game->id}))) {
      decisions.push_back(decision_json(d));
    }
    Json out;
    out["game"] = workshop_json(ctx, s, *game);
    out["submission"] = Json{{"id", sub->text("id")},
                             {"submitted_at", time_text(sub->integer("submitted_at"))},
                             {"review_started_at", time_json(*sub, "review_started_at")},
                             {"recipe_snapshot",
                              recipe_json(s, stored_json(sub->text("recipe_snapshot"), Json{{"entries", Json::array()}}))},
                             // No pre-screen runs on a local stack.
                             {"pre_screen", {{"engine", "local"}, {"status", "skipped_local"}}}};
    out["build"] = std::move(build);
    out["charter_log"] = std::move(charter);
    out["decisions"] = std::move(decisions);
    // Only a preview: an acceptance made before this curator decides takes this number first.
    out["next_velmarix_no"] = next_number(s);
    // A member of the game's studio may read its file but neither start its
    // review nor decide: saying so here lets the page show why at once,
    // instead of a game that never enters review.
    out["conflict_of_interest"] = must(studio_role(s, game->studio_id, caller->user_id)).has_value();
    send_json(res, 200, out);
  }));

  // Starts a review by moving a submitted game to in_review, stamping its open submission and
  // logging the event with the time it spent queued.
  api.Post(R"(/v1/curation/games/([^/]+)/review)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_role(ctx, req, res, kCurationTeam);
    if (!caller) return;
    const auto now = static_cast<std::int64_t>(ctx.now());
    // The status check and the update share one transaction.
    auto s = must_begin(ctx);
    auto game = game_for_curator(s, *caller, req.matches[1], true, res);
    if (!game) return;
    if (game->status == "submitted") {
      auto sub = must(s.one("SELECT id, submitted_at FROM submissions WHERE game_id = ? AND closed_at IS NULL "
                            "ORDER BY submitted_at DESC LIMIT 1",
                            {game->id}));
      // The status guard in the WHERE clause makes the update a no-op if another request already
      // moved the game.
      must(s.run("UPDATE games SET status = 'in_review' WHERE id = ? AND status = 'submitted'", {game->id}));
      // Without an open submission the status still changes, but no start time or event is
      // recorded.
      if (sub) {
        must(s.run("UPDATE submissions SET review_started_at = ? WHERE id = ?", {now, sub->text("id")}));
        must(record_event(s, "curation.review_started", caller->user_id, game->id,
                          Json{{"submission_id", sub->text("id")}, {"queue_seconds", now - sub->integer("submitted_at")}},
                          now));
      }
      must_commit(s);
    } else if (game->status != "in_review") {
      return send_error(res, 409, "conflict", "this game is not waiting for a review");
    }
    send_json(res, 200, game_state_json(*must(load_game(s, game->id))));
  }));

  // Records a decision. An acceptance also assigns the store number and batch, and either releases
  // the game now or schedules its release.
  api.Post(R"(/v1/curation/games/([^/]+)/decision)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_role(ctx, req, res, kCurationTeam);
    if (!caller) return;
    auto body = body_object(req, res);
    if (!body) return;
    BodyReader r(*body);
    auto outcome = r.one_of("outcome", {"accepted", "changes_requested", "rejected"}, true);
    if (refuse_invalid(r, res)) return;
    auto reason_it = body->find("reason");
    // A missing or non-string reason becomes empty and is refused with reason_required, just like
    // a blank one.
    const std::string reason =
        reason_it != body->end() && reason_it->is_string() ? trim_spaces(reason_it->get<std::string>()) : "";
    if (reason.empty()) return send_error(res, 422, "reason_required", "A reason is required.");
    // Counts code points, not bytes, so 4000 multi-byte characters pass.
    if (code_points(reason) > 4000) return send_error(res, 400, "validation_failed", "reason: at most 4000 characters");
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto release = body->find("release");
    const bool has_release = release != body->end() && !release->is_null();
    // A release must be present exactly when accepting. Example: a rejection that sends a release
    // gets 400, and so does an acceptance without one.
    if (has_release != (*outcome == "accepted")) {
      return send_error(res, 400, "validation_failed", "release: `release` is required when accepting and forbidden otherwise");
    }
    // release_at stays empty for "now" and for any time not after now. An empty release_at means
    // the game is released immediately.
    std::optional<std::int64_t> release_at;  // none: now
    if (has_release && !(release->is_string() && *release == "now")) {
      std::optional<std::int64_t> at;
      if (release->is_object() && release->contains("at") && (*release)["at"].is_string()) {
        at = parse_time_text((*release)["at"].get<std::string>());
      }
      if (!at) return send_error(res, 400, "validation_failed", "release: \"now\" or {\"at\": a date and time with its offset}");
      // Only a time strictly in the future schedules a release. Example: at = now − 60 releases
      // the game at once.
      if (*at > now) release_at = *at;
    }
    // The transaction opens only after the body is fully validated, so a malformed request never
    // touches the database.
    auto s = must_begin(ctx);
    auto game = game_for_curator(s, *caller, req.matches[1], true, res);
    if (!game) return;
    // A game still in submitted may be decided directly, without a review having been started.
    if (game->status != "in_review" && game->status != "submitted") {
      return send_error(res, 409, "conflict", "this game is not waiting for a decision");
    }
    auto sub = must(s.one("SELECT id, submitted_at, review_started_at FROM submissions WHERE game_id = ? AND "
                          "closed_at IS NULL ORDER BY submitted_at DESC LIMIT 1",
                          {game->id}));
    Value number = nullptr;
    Value stored_release = nullptr;
    std::string status = *outcome;
    // The number, batch and status are all computed and written inside this transaction. The
    // unique index then refuses a second acceptance that read the same maximum.
    if (*outcome == "accepted") {
      const std::int64_t no = next_number(s);
      const std::int64_t when = release_at.value_or(now);
      const std::int64_t batch = batch_for(s, when);
      number = no;
      stored_release = when;
      // A scheduled game waits in accepted until the release route runs. An immediate one is
      // released now, with released_at set to now.
      status = release_at ? "accepted" : "released";
      must(s.run("UPDATE games SET status = ?, velmarix_no = ?, batch_no = ?, release_at = ?, released_at = ? "
                 "WHERE id = ?",
                 {status, no, batch, when, release_at ? Value(nullptr) : Value(now), game->id}));
      must(record_event(s, "game.numbered", caller->user_id, game->id, Json{{"velmarix_no", no}}, now));
    } else {
      // A non-acceptance sets the status to the outcome itself (changes_requested or rejected) and
      // leaves the number and batch untouched.
      must(s.run("UPDATE games SET status = ? WHERE id = ?", {status, game->id}));
    }
    // Only one decision per open submission: a second curator deciding at
    // the same time finds the game no longer waiting.
    if (sub) must(s.run("UPDATE submissions SET closed_at = ? WHERE id = ?", {now, sub->text("id")}));
    // The decision row stores a null submission when no open one existed. It stores the number and
    // release time only for an acceptance.
    must(s.run("INSERT INTO decisions (id, game_id, submission_id, curator_id, outcome, reason, velmarix_no, release_at, "
               "decided_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {base::new_uuid_v4(), game->id, sub ? Value(sub->text("id")) : Value(nullptr), caller->user_id, *outcome,
                reason, number, stored_release, now}));
    // review_seconds is 0 when no review was started. queue_seconds is 0 when no open submission
    // existed.
    must(record_event(s, "curation.decided", caller->user_id, game->id,
                      Json{{"submission_id", sub ? Json(sub->text("id")) : Json()},
                           {"outcome", *outcome},
                           {"queue_seconds", sub ? now - sub->integer("submitted_at") : 0},
                           {"review_seconds",
                            sub && !sub->is_null("review_started_at") ? now - sub->integer("review_started_at") : 0}},
                      now));
    must_commit(s);
    send_json(res, 200, game_state_json(*must(load_game(s, game->id))));
  }));

  // Releases an accepted game now, taking the batch of the current UTC day.
  api.Post(R"(/v1/curation/games/([^/]+)/release)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_role(ctx, req, res, kCurationTeam);
    if (!caller) return;
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = must_begin(ctx);
    auto game = game_for_curator(s, *caller, req.matches[1], true, res);
    if (!game) return;
    if (game->status != "accepted") return send_error(res, 409, "conflict", "only an accepted game is released");
    // Uses the batch of today, not of the planned day. release_at is overwritten with now, so an
    // early release joins today's batch.
    const std::int64_t batch = batch_for(s, now);
    // The status guard keeps a concurrent release from writing twice.
    must(s.run("UPDATE games SET status = 'released', released_at = ?, release_at = ?, batch_no = ? "
               "WHERE id = ? AND status = 'accepted'",
               {now, now, batch, game->id}));
    must(record_event(s, "game.released", caller->user_id, game->id, Json{{"batch_no", batch}}, now));
    must_commit(s);
    send_json(res, 200, game_state_json(*must(load_game(s, game->id))));
  }));

  // Lists all decisions newest first, one page at a time, defaulting to 50 per page.
  api.Get("/v1/curation/decisions", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_role(ctx, req, res, kCurationTeam);
    if (!caller) return;
    auto paging = read_paging(req, res, 50);
    if (!paging) return;
    auto s = ctx.db->session();
    // Fetches one row past the page. The extra row only tells next_cursor whether another page
    // exists and is never returned.
    auto rows = must(s.query(std::string(kDecisionSelect) +
                                 "ORDER BY decisions.decided_at DESC, decisions.rowid DESC LIMIT ? OFFSET ?",
                             {paging->limit + 1, paging->offset}));
    Json items = Json::array();
    for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(paging->limit); ++i) {
      items.push_back(decision_json(rows[i]));
    }
    send_json(res, 200, Json{{"items", std::move(items)}, {"next_cursor", next_cursor(*paging, rows.size())}});
  }));

  // Reads the event log newest first, optionally filtered, paging by position rather than offset.
  api.Get("/v1/admin/events", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_role(ctx, req, res, kCurationTeam);
    if (!caller) return;
    // limit must lie between 1 and 500 and defaults to 100.
    auto limit = query_integer(req, res, "limit", 1, 500, 100);
    if (!limit) return;
    // Newest first; `after` is the position below which the next page starts.
    std::int64_t after = INT64_MAX;
    if (auto v = req.get_param_value("after"); !v.empty()) {
      try {
        std::size_t used = 0;
        // Rejects trailing characters and negative values. Overflow throws from stoll and lands in
        // the same catch. Example: "12a" gets 400.
        after = std::stoll(v, &used);
        if (used != v.size() || after < 0) throw std::invalid_argument("after");
      } catch (...) {
        return send_error(res, 400, "validation_failed", "after: not a position of this log");
      }
    }
    std::string sql =
        "SELECT rowid AS position, id, name, user_id, game_id, body, received_at FROM events WHERE rowid < ?";
    std::vector<Value> params = {after};
    // Only these three fixed column names are ever concatenated into the SQL. The values are bound
    // as parameters, and an empty value adds no filter.
    for (const char* key : {"name", "user_id", "game_id"}) {
      if (auto v = req.get_param_value(key); !v.empty()) {
        sql += " AND " + std::string(key) + " = ?";
        params.push_back(v);
      }
    }
    sql += " ORDER BY rowid DESC LIMIT ?";
    params.push_back(*limit + 1);
    auto s = ctx.db->session();
    auto rows = must(s.query(sql, params));
    Json items = Json::array();
    for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(*limit); ++i) {
      const Row& r = rows[i];
      // An event body that is not readable falls back to an empty object, so each field below
      // takes its default.
      const Json body = stored_json(r.text("body"), Json::object());
      // Fields of the wrong type are reported as absent: a non-string becomes null and a
      // non-object becomes {}.
      auto text_or_null = [&](const char* key) {
        return body.contains(key) && body[key].is_string() ? body[key] : Json();
      };
      auto map_or_empty = [&](const char* key) {
        return body.contains(key) && body[key].is_object() ? body[key] : Json::object();
      };
      items.push_back(Json{{"id", r.text("id")},
                           {"name", r.text("name")},
                           {"occurred_at", body.value("occurred_at", time_text(r.integer("received_at")))},
                           {"received_at", time_text(r.integer("received_at"))},
                           {"source", body.value("source", "api")},
                           {"user_id", r.is_null("user_id") ? Json() : Json(r.text("user_id"))},
                           {"anonymous_id", text_or_null("anonymous_id")},
                           {"install_id", text_or_null("install_id")},
                           {"game_id", r.is_null("game_id") ? Json() : Json(r.text("game_id"))},
                           {"build_id", text_or_null("build_id")},
                           {"touch_id", text_or_null("touch_id")},
                           {"consent_analytics", body.value("consent_analytics", false)},
                           {"consent_ads", body.value("consent_ads", false)},
                           {"props", map_or_empty("props")},
                           {"context", map_or_empty("context")}});
    }
    Json next;
    if (rows.size() > static_cast<std::size_t>(*limit)) {
      // The cursor is the position of the last returned row, that is, the row at index limit − 1.
      // The next page asks for rowid below it. Example: limit 100 and 101 rows give the 100th
      // row's position. next_after stays null when no further rows exist.
      next = std::to_string(rows[static_cast<std::size_t>(*limit) - 1].integer("position"));
    }
    send_json(res, 200, Json{{"items", std::move(items)}, {"next_after", next}});
  }));
}

}  // namespace velmarix::local_service
