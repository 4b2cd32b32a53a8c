// The store: the showcase rails, browse with its filters and facets, a
// game's page, the tool catalogue, the creator charter, reports, and the
// caller's library, wishlist and purchases. The store lists released games
// only; a studio's members and the curation team also open the page of an
// unreleased game of theirs.
#include <algorithm>
#include <map>
#include <set>

#include "base/uuid.hpp"
#include "local-service/account_records.hpp"
#include "local-service/api_events.hpp"
#include "local-service/game_records.hpp"
#include "local-service/play_time.hpp"
#include "local-service/routes/routes.hpp"
#include "local-service/secrets.hpp"

namespace velmarix::local_service {
namespace {

// Lowers ASCII letters only. Each char goes through unsigned char, because passing a negative char
// to std::tolower is undefined.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Released games only, newest release first, with ties broken by title. Showcase and browse both
// rely on this order.
std::vector<GameRow> released_games(Session& s) {
  return must(load_games(s, "games.status = 'released'", {}, "games.released_at DESC, games.title"));
}

Json rail(std::string id, std::string title, Json note, std::string kind, Json games) {
  return Json{{"id", std::move(id)}, {"title", std::move(title)}, {"note", std::move(note)}, {"kind", std::move(kind)},
              {"games", std::move(games)}};
}

struct BrowseFilter {
  // An empty field means that filter is off. session, price, mode and sort hold only values
  // already checked by query_choice.
  std::string q, genre, session, price, tool, mode, sort;
};

// Any bucket other than lt15 and 15to45 counts as over 45. So 45 minutes falls in 15to45 and 46
// falls in gt45.
bool in_session(const GameRow& g, const std::string& bucket) {
  if (bucket == "lt15") return g.session_minutes < 15;
  if (bucket == "15to45") return g.session_minutes >= 15 && g.session_minutes <= 45;
  return g.session_minutes > 45;
}

// Prices are in cents, and any other bucket counts as over 10. So 0 is free, 499 is lt5, 500 and
// 1000 are 5to10, and 1001 is gt10.
bool in_price(const GameRow& g, const std::string& bucket) {
  if (bucket == "free") return g.price_cents == 0;
  if (bucket == "lt5") return g.price_cents > 0 && g.price_cents < 500;
  if (bucket == "5to10") return g.price_cents >= 500 && g.price_cents <= 1000;
  return g.price_cents > 1000;
}

bool uses_tool(const GameRow& g, const std::string& tool_id) {
  // A recipe without an entries list uses no tool. An entry without a tool_id is skipped.
  if (!g.recipe.contains("entries")) return false;
  for (const auto& e : g.recipe["entries"]) {
    if (e.contains("tool_id") && e["tool_id"] == tool_id) return true;
  }
  return false;
}

// q is a case-insensitive substring search over the title, short description, genre and studio
// name, joined by spaces. When with_genre is false, the genre filter is ignored so the facet
// counts can be taken. A tool slug that named no tool leaves tool_id empty, which then rejects
// every game.
bool matches(const GameRow& g, const BrowseFilter& f, const std::string& tool_id, bool with_genre) {
  if (!f.q.empty()) {
    const std::string hay = lower(g.title + " " + g.short_description + " " + g.genre + " " + g.studio_name);
    if (hay.find(lower(f.q)) == std::string::npos) return false;
  }
  if (with_genre && !f.genre.empty() && lower(g.genre) != lower(f.genre)) return false;
  if (!f.session.empty() && !in_session(g, f.session)) return false;
  if (!f.price.empty() && !in_price(g, f.price)) return false;
  if (!f.tool.empty() && (tool_id.empty() || !uses_tool(g, tool_id))) return false;
  if (!f.mode.empty() && std::find(g.modes.begin(), g.modes.end(), f.mode) == g.modes.end()) return false;
  return true;
}

Json library_entry_json(const ServiceContext& ctx, const SummaryIndex& index, const GameRow& g, const Row& r) {
  // r: acquisition, acquired_at, playtime_seconds, last_played_at
  Json out;
  out["game"] = summary_json(ctx, index, g);
  out["acquired_at"] = time_text(r.integer("acquired_at"));
  out["acquisition"] = r.text("acquisition");
  out["playtime_seconds"] = r.integer("playtime_seconds");
  out["last_played_at"] = time_json(r, "last_played_at");
  return out;
}

// Derives two amounts: excl_vat = gross − vat, and creator_net = gross − vat − fee. For example,
// gross 999, vat 0 and fee 99 give excl_vat 999 and creator_net 900.
Json purchase_json(const Row& r) {
  // r: id, status, provider, gross_cents, vat_cents, platform_fee_cents, paid_at
  const std::int64_t gross = r.integer("gross_cents"), vat = r.integer("vat_cents"), fee = r.integer("platform_fee_cents");
  Json out;
  out["id"] = r.text("id");
  out["status"] = r.text("status");
  out["provider"] = r.text("provider");
  out["currency"] = "EUR";
  out["gross_cents"] = gross;
  out["vat_cents"] = vat;
  out["excl_vat_cents"] = gross - vat;
  out["platform_fee_cents"] = fee;
  out["creator_net_cents"] = gross - vat - fee;
  out["paid_at"] = time_json(r, "paid_at");
  return out;
}

// These must be the columns purchase_json reads. Both purchase SELECTs in POST /v1/library use
// them, so a replayed answer looks like the first one.
constexpr std::string_view kPurchaseColumns = "id, status, provider, gross_cents, vat_cents, platform_fee_cents, paid_at";

// The platform's share of a simulated sale.
std::int64_t platform_fee(std::int64_t gross) { return gross / 10; }

// A released game is visible to anyone. An unreleased one is visible only to a caller with a role
// in its studio or on the curation team. The route answers a hidden game with the same 404 as a
// missing slug.
std::optional<std::string> game_id_for_caller(Session& s, const std::string& slug,
                                              const std::optional<Caller>& caller) {
  auto row = must(s.one("SELECT id, status, studio_id FROM games WHERE slug = ?", {slug}));
  if (!row) return std::nullopt;
  if (row->text("status") == "released") return row->text("id");
  if (!caller) return std::nullopt;
  if (must(studio_role(s, row->text("studio_id"), caller->user_id))) return row->text("id");
  if (has_any_role(must(roles_of(s, caller->user_id)), kCurationTeam)) return row->text("id");
  return std::nullopt;
}

}  // namespace

void add_store_routes(HttpServer& api, const ServiceContext& ctx) {
  api.Get("/v1/showcase", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = optional_caller(ctx, req, res);
    // Signing in is optional here. Only a 5xx that optional_caller already set stops the handler;
    // an anonymous caller continues.
    if (res.status >= 500) return;
    auto s = ctx.db->session();
    auto games = released_games(s);
    const SummaryIndex index = load_summary_index(s);
    Json rails = Json::array();
    auto add = [&](std::string id, std::string title, Json note, std::string kind, std::vector<const GameRow*> list) {
      // A rail with no games is left out of the response entirely.
      if (list.empty()) return;
      Json items = Json::array();
      for (const GameRow* g : list) items.push_back(summary_json(ctx, index, *g));
      rails.push_back(rail(std::move(id), std::move(title), std::move(note), std::move(kind), std::move(items)));
    };
    std::vector<const GameRow*> picked, fresh, demos, batch;
    // last_batch starts at 0. The batch rail is therefore the highest batch number, or the batch-0
    // games when no game has a higher one.
    std::int64_t last_batch = 0;
    for (const auto& g : games) {
      if (g.velmarix_no) picked.push_back(&g);
      fresh.push_back(&g);
      if (g.batch_no) last_batch = std::max(last_batch, *g.batch_no);
    }
    // Picked games are shown with the highest pick number first.
    std::sort(picked.begin(), picked.end(), [](auto a, auto b) { return *a->velmarix_no > *b->velmarix_no; });
    for (const auto& g : games) {
      if (g.batch_no && *g.batch_no == last_batch) batch.push_back(&g);
      if (index.demos.contains(g.id)) demos.push_back(&g);
    }
    std::map<std::string, std::int64_t> playtime;
    // Sums play time per game across every user's library. The SQL text is built once and kept for
    // later calls.
    static const std::string played_sql =
        "SELECT game_id, " + std::string(playtime_sum_sql()) + " AS playtime FROM library GROUP BY game_id";
    for (const Row& r : must(s.query(played_sql))) {
      playtime[r.text("game_id")] = r.integer("playtime");
    }
    std::vector<const GameRow*> played;
    for (const auto& g : games) {
      // operator[] inserts 0 for games with no library rows, so only games with positive play time
      // make the rail.
      if (playtime[g.id] > 0) played.push_back(&g);
    }
    // stable_sort keeps release order among games with equal play time.
    std::stable_sort(played.begin(), played.end(), [&](auto a, auto b) { return playtime[a->id] > playtime[b->id]; });
    // Only the picked and new rails are capped at 8. Most played, batch and demos list every
    // qualifying game.
    if (picked.size() > 8) picked.resize(8);
    if (fresh.size() > 8) fresh.resize(8);
    add("picked", "Picked this week", "Chosen by Velmarix", "picked", picked);
    add("new", "New", nullptr, "computed", fresh);
    add("most_played", "Most played", "Ranked by players", "computed", played);
    add("batch", "Batch", nullptr, "fact", batch);
    add("demos", "Demos", nullptr, "fact", demos);
    (void)caller;
    send_json(res, 200, Json{{"rails", std::move(rails)}});
  }));

  api.Get("/v1/games", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    // An empty sort value means "new", which keeps released_games' order and so needs no sort step
    // below.
    auto paging = read_paging(req, res, 24);
    if (!paging) return;
    BrowseFilter f;
    f.q = req.get_param_value("q");
    if (code_points(f.q) > 100) return send_error(res, 400, "validation_failed", "q: at most 100 characters");
    f.genre = req.get_param_value("genre");
    f.tool = req.get_param_value("tool");
    auto session = query_choice(req, res, "session", {"lt15", "15to45", "gt45"});
    if (!session) return;
    auto price = query_choice(req, res, "price", {"free", "lt5", "5to10", "gt10"});
    if (!price) return;
    auto mode = query_choice(req, res, "mode", kPlayModes);
    if (!mode) return;
    auto sort = query_choice(req, res, "sort", {"new", "title", "price"});
    if (!sort) return;
    f.session = *session;
    f.price = *price;
    f.mode = *mode;
    f.sort = sort->empty() ? "new" : *sort;

    auto s = ctx.db->session();
    auto games = released_games(s);
    std::string tool_id;
    if (!f.tool.empty()) {
      // An unknown tool slug is not an error: it yields an empty result through matches.
      if (auto t = must(s.one("SELECT id FROM tools WHERE slug = ?", {f.tool}))) tool_id = t->text("id");
    }
    std::vector<const GameRow*> found;
    std::map<std::string, std::int64_t> genres;
    // Genre facets count the games that pass every filter except genre. For example, if q matches
    // 2 Puzzle games and 1 Racing game and genre=Puzzle, the facets are Puzzle:2 and Racing:1,
    // while found holds the 2 Puzzle games.
    for (const auto& g : games) {
      if (!matches(g, f, tool_id, false)) continue;
      ++genres[g.genre];
      if (matches(g, f, tool_id, true)) found.push_back(&g);
    }
    if (f.sort == "title") {
      // The title sort is case-insensitive, and stable so equal titles keep release order.
      std::stable_sort(found.begin(), found.end(), [](auto a, auto b) { return lower(a->title) < lower(b->title); });
    } else if (f.sort == "price") {
      std::stable_sort(found.begin(), found.end(), [](auto a, auto b) { return a->price_cents < b->price_cents; });
    }
    const SummaryIndex index = load_summary_index(s);
    Json items = Json::array();
    // Pages are cut from the filtered list in memory. An offset past the end gives an empty items
    // array.
    for (std::size_t i = static_cast<std::size_t>(paging->offset);
         i < found.size() && i < static_cast<std::size_t>(paging->offset + paging->limit); ++i) {
      items.push_back(summary_json(ctx, index, *found[i]));
    }
    Json facets;
    facets["genre"] = Json::object();
    for (const auto& [genre, n] : genres) facets["genre"][genre] = n;
    Json out;
    out["items"] = std::move(items);
    out["facets"] = std::move(facets);
    // This is the number of results at and after the offset, or 0 past the end. It is passed to
    // next_cursor.
    const std::size_t seen = found.size() > static_cast<std::size_t>(paging->offset)
                                 ? found.size() - static_cast<std::size_t>(paging->offset)
                                 : 0;
    out["next_cursor"] = next_cursor(*paging, seen);
    // A new id is generated on every call, even for identical queries.
    out["query_id"] = base::new_uuid_v4();
    send_json(res, 200, out);
  }));

  api.Get(R"(/v1/games/([^/]+))", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = optional_caller(ctx, req, res);
    if (res.status >= 500) return;
    const std::string slug = req.matches[1];
    auto s = ctx.db->session();
    auto id = game_id_for_caller(s, slug, caller);
    if (!id) return send_error(res, 404, "not_found", "no game with this address");
    auto game = must(load_game(s, *id));
    if (!game) return send_error(res, 404, "not_found", "no game with this address");
    // The user id is passed only for a signed-in caller.
    send_json(res, 200,
              detail_json(ctx, s, *game, caller ? std::optional<std::string>(caller->user_id) : std::nullopt));
  }));

  api.Get("/v1/tools", handled([&ctx](const httplib::Request&, httplib::Response& res) {
    auto s = ctx.db->session();
    Json items = Json::array();
    // Proposed tools are left out. A null vendor or category is sent as JSON null.
    for (const Row& r : must(s.query("SELECT id, slug, name, vendor, category FROM tools WHERE proposed = 0 "
                                     "ORDER BY lower(name)"))) {
      items.push_back(Json{{"id", r.text("id")},
                           {"slug", r.text("slug")},
                           {"name", r.text("name")},
                           {"vendor", r.is_null("vendor") ? Json() : Json(r.text("vendor"))},
                           {"category", r.is_null("category") ? Json() : Json(r.text("category"))}});
    }
    send_json(res, 200, Json{{"items", std::move(items)}});
  }));

  api.Get("/v1/charter/current", [](const httplib::Request&, httplib::Response& res) {
    std::string joined;
    // The hash covers each commitment followed by a newline. For example, commitments a and b hash
    // the text "a\nb\n".
    for (const auto& c : charter_commitments()) joined += c + "\n";
    send_json(res, 200,
              Json{{"version", kCharterVersion}, {"sha256", sha256_hex(joined)}, {"commitments", charter_commitments()}});
  });

  api.Post("/v1/reports", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto call = caller_with_body(ctx, req, res);
    if (!call) return;
    auto& [caller, body] = *call;
    BodyReader r(body);
    auto game_id = r.text("game_id", 36, 36, true);
    auto reason = r.one_of("reason", kReportReasons, true);
    auto text = r.text("text", 1, 4000, true);
    if (refuse_invalid(r, res)) return;
    // The length check accepts text made only of spaces, so it is trimmed and checked again.
    if (trim_spaces(*text).empty()) return send_error(res, 400, "validation_failed", "text: required");
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = must_begin(ctx);
    if (!require_released_game(s, *game_id, res)) return;
    const std::string id = base::new_uuid_v4();
    must(s.run("INSERT INTO reports (id, user_id, game_id, reason, text, created_at) VALUES (?, ?, ?, ?, ?, ?)",
               {id, caller.user_id, *game_id, *reason, *text, now}));
    must(record_event(s, "report.filed", caller.user_id, *game_id, Json{{"report_id", id}, {"reason", *reason}}, now));
    must_commit(s);
    send_json(res, 201, Json{{"id", id}});
  }));

  api.Get("/v1/library", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    auto s = ctx.db->session();
    auto games = must(load_games(s, "games.id IN (SELECT game_id FROM library WHERE user_id = ?)", {caller->user_id}));
    std::map<std::string, const GameRow*> by_id;
    for (const auto& g : games) by_id[g.id] = &g;
    const SummaryIndex index = load_summary_index(s);
    Json items = Json::array();
    static const std::string entries_sql = "SELECT acquisition, acquired_at, " + std::string(playtime_sql()) +
                                           " AS playtime_seconds, last_played_at, game_id FROM library "
                                           "WHERE user_id = ? ORDER BY acquired_at DESC, game_id";
    for (const Row& r : must(s.query(entries_sql, {caller->user_id}))) {
      auto g = by_id.find(r.text("game_id"));
      if (g != by_id.end()) items.push_back(library_entry_json(ctx, index, *g->second, r));
    }
    send_json(res, 200, Json{{"items", std::move(items)}});
  }));

  api.Post("/v1/library", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto call = caller_with_body(ctx, req, res);
    if (!call) return;
    auto& [caller, body] = *call;
    BodyReader r(body);
    auto game_id = r.text("game_id", 36, 36, true);
    r.boolean("waiver_accepted", false);
    if (refuse_invalid(r, res)) return;
    const std::string key = req.get_header_value("idempotency-key");
    // The key is optional. An empty header means no replay lookup, and the key is stored as NULL.
    if (key.size() > 200) return send_error(res, 400, "validation_failed", "idempotency-key: at most 200 characters");
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = must_begin(ctx);
    auto game = must(load_game(s, *game_id));
    if (!game || game->status != "released") return send_error(res, 404, "not_found", "no such game");

    // Every outcome answers 200 "completed". The library entry is read fresh, and the purchase is
    // included only when one is given.
    auto answer = [&](const char* status, std::optional<Row> purchase) {
      Json out;
      out["status"] = status;
      static const std::string entry_sql = "SELECT acquisition, acquired_at, " + std::string(playtime_sql()) +
                                           " AS playtime_seconds, last_played_at FROM library "
                                           "WHERE user_id = ? AND game_id = ?";
      auto entry = must(s.one(entry_sql, {caller.user_id, *game_id}));
      if (entry) out["entry"] = library_entry_json(ctx, load_summary_index(s), *game, *entry);
      if (purchase) out["purchase"] = purchase_json(*purchase);
      send_json(res, 200, out);
    };
    // A repeated request of one purchase answers as the first one did.
    if (!key.empty()) {
      // A key already used by this caller for another game gets a 409. For the same game, the
      // stored purchase is returned again and nothing new is written.
      auto earlier = must(s.one("SELECT " + std::string(kPurchaseColumns) + ", game_id FROM purchases "
                                "WHERE user_id = ? AND idempotency_key = ?",
                                {caller.user_id, key}));
      if (earlier) {
        if (earlier->text("game_id") != *game_id) {
          return send_error(res, 409, "conflict", "this idempotency key belongs to another purchase");
        }
        return answer("completed", earlier);
      }
    }
    // A game already owned is answered without a purchase and nothing is written.
    if (must(s.one("SELECT 1 FROM library WHERE user_id = ? AND game_id = ?", {caller.user_id, *game_id}))) {
      return answer("completed", std::nullopt);
    }
    const bool member = must(studio_role(s, game->studio_id, caller.user_id)).has_value();
    std::optional<Row> purchase;
    // A studio member gets creator access even to a paid game. Otherwise a price of 0 is free and
    // anything else is a purchase.
    std::string acquisition = member ? "creator_access" : (game->price_cents == 0 ? "free" : "purchase");
    if (acquisition == "purchase") {
      // Payment is simulated here: the purchase is paid at once, without tax
      // computed.
      const std::string id = base::new_uuid_v4();
      // The fee is a tenth of the price, rounded down by integer division: a price of 999 gives a
      // fee of 99 and a net of 900. VAT is always 0 in this path.
      must(s.run("INSERT INTO purchases (id, user_id, game_id, status, provider, gross_cents, vat_cents, "
                 "platform_fee_cents, idempotency_key, created_at, paid_at) "
                 "VALUES (?, ?, ?, 'paid', 'simulated', ?, 0, ?, ?, ?, ?)",
                 {id, caller.user_id, *game_id, game->price_cents, platform_fee(game->price_cents),
                  key.empty() ? Value(nullptr) : Value(key), now, now}));
      // The row is read back so the answer uses the same columns as a replay.
      purchase = must(s.one("SELECT " + std::string(kPurchaseColumns) + " FROM purchases WHERE id = ?", {id}));
      must(record_event(s, "game.purchased", caller.user_id, *game_id,
                        Json{{"purchase_id", id},
                             {"gross_cents", game->price_cents},
                             {"vat_cents", 0},
                             {"net_cents", game->price_cents - platform_fee(game->price_cents)},
                             {"currency", "EUR"},
                             {"test_mode", true}},
                        now));
    }
    // The library row and both events go in the same transaction as the purchase.
    must(s.run("INSERT INTO library (user_id, game_id, acquisition, acquired_at) VALUES (?, ?, ?, ?)",
               {caller.user_id, *game_id, acquisition, now}));
    must(record_event(s, "library.added", caller.user_id, *game_id, Json{{"acquisition", acquisition}}, now));
    must_commit(s);
    answer("completed", purchase);
  }));

  api.Get("/v1/wishlist", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    auto s = ctx.db->session();
    // Newest first by the time of adding.
    auto ordered = must(load_games(s,
                                   "games.status = 'released' AND games.id IN "
                                   "(SELECT game_id FROM wishlist WHERE user_id = ?)",
                                   {caller->user_id, caller->user_id},
                                   "(SELECT added_at FROM wishlist WHERE wishlist.game_id = games.id AND "
                                   "wishlist.user_id = ?) DESC, games.title"));
    const SummaryIndex index = load_summary_index(s);
    Json items = Json::array();
    for (const auto& g : ordered) items.push_back(summary_json(ctx, index, g));
    send_json(res, 200, Json{{"items", std::move(items)}});
  }));

  // Only a released game is added; any game is taken off.
  auto wishlist = [&ctx](bool on) {
    return handled([&ctx, on](const httplib::Request& req, httplib::Response& res) {
      auto caller = require_caller(ctx, req, res);
      if (!caller) return;
      // Each handler answers 204 whether or not the wishlist changed. INSERT OR IGNORE makes a
      // repeated add write no second row, and deleting a game that is not listed removes nothing.
      const std::string game_id = req.matches[1];
      const auto now = static_cast<std::int64_t>(ctx.now());
      auto s = must_begin(ctx);
      if (on) {
        if (!require_released_game(s, game_id, res)) return;
        run_recorded(s, "INSERT OR IGNORE INTO wishlist (user_id, game_id, added_at) VALUES (?, ?, ?)",
                     {caller->user_id, game_id, now}, "wishlist.added", caller->user_id, game_id, Json::object(), now);
      } else {
        run_recorded(s, "DELETE FROM wishlist WHERE user_id = ? AND game_id = ?", {caller->user_id, game_id},
                     "wishlist.removed", caller->user_id, game_id, Json::object(), now);
      }
      must_commit(s);
      send_no_content(res);
    });
  };
  api.Put(R"(/v1/wishlist/([^/]+))", wishlist(true));
  api.Delete(R"(/v1/wishlist/([^/]+))", wishlist(false));

  api.Get("/v1/me/purchases", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    auto paging = read_paging(req, res, 50);
    if (!paging) return;
    auto s = ctx.db->session();
    // Fetches one row past the limit so next_cursor can see whether another page exists. Only the
    // first limit rows are returned.
    auto rows = must(s.query(std::string(kPurchaseRecordSelect) +
                                 "WHERE purchases.user_id = ? ORDER BY purchases.created_at DESC, purchases.id "
                                 "LIMIT ? OFFSET ?",
                             {caller->user_id, paging->limit + 1, paging->offset}));
    Json items = Json::array();
    for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(paging->limit); ++i) {
      items.push_back(purchase_record(rows[i]));
    }
    send_json(res, 200, Json{{"items", std::move(items)}, {"next_cursor", next_cursor(*paging, rows.size())}});
  }));
}

}  // namespace velmarix::local_service
