/*
 * Reads rows of `games` joined with their studio into GameRow values and writes them as JSON for
 * the store's summary and detail, the workshop's record with its submission checklist, and
 * curation's state record. Covers, media, channels, recipe tools and the caller's flags come from
 * other tables in the caller's Session. It also builds the SQL for what time alone changes (due
 * releases, stale uploads), which open_records gives the database so that readers see those
 * changes computed and the next transaction stores them. Picture paths reach clients through
 * media_address, which signs the paths of games outside the store.
 */
#include "local-service/game_records.hpp"

#include <set>

#include "local-service/storage_urls.hpp"

namespace velmarix::local_service {

// Built once, on the first call, as a function-local static, so the returned reference stays valid
// for the rest of the program.
const std::vector<std::string>& charter_commitments() {
  static const std::vector<std::string> list = {
      "I publish only work that my studio made or has the right to publish.",
      "The Recipe of each game says truthfully how every part of it was made.",
      "I declare every use of generative tools in the Recipe, with the human part beside it.",
      "My builds contain no malware, no hidden data collection and nothing that harms players' computers.",
      "My store page shows the game as it is: screenshots and clips come from the game itself.",
      "I answer reports about my games and fix what breaks these commitments.",
      "I accept that curators may refuse, hide or remove a game that breaks this charter.",
  };
  return list;
}

namespace {

// The studio's columns are aliased (studio_name, studio_slug) so that Row lookups by name reach
// them; load_games reads `description` into GameRow::about.
constexpr std::string_view kGameColumns =
    "games.id, games.slug, games.title, games.studio_id, studios.name AS studio_name, studios.slug AS studio_slug, "
    "games.status, games.short_description, games.description, games.genre, games.session_minutes, games.price_cents, "
    "games.created_at, games.modes, games.content_rating, games.recipe, games.palette, games.velmarix_no, "
    "games.batch_no, games.release_at, games.released_at";

// A NULL column becomes nullopt here rather than whatever Row::integer gives for NULL, so the JSON
// writers can tell "none" from zero.
std::optional<std::int64_t> optional_integer(const Row& r, std::string_view column) {
  if (r.is_null(column)) return std::nullopt;
  return r.integer(column);
}

// An absent value is written as JSON null; a present time is written through time_text from its
// Unix seconds.
Json optional_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(); }
Json optional_time(const std::optional<std::int64_t>& v) { return v ? Json(time_text(*v)) : Json(); }

}  // namespace

// Only `params` are bound: `where` and `order` are pasted into the SQL text as given, and `order`
// always follows ORDER BY. A failed query returns its error text; no match is an empty vector, not
// an error.
std::expected<std::vector<GameRow>, std::string> load_games(Session& s, std::string_view where,
                                                            const std::vector<Value>& params, std::string_view order) {
  std::string sql = "SELECT " + std::string(kGameColumns) + " FROM games JOIN studios ON studios.id = games.studio_id";
  if (!where.empty()) sql += " WHERE " + std::string(where);
  sql += " ORDER BY " + std::string(order);
  auto rows = s.query(sql, params);
  if (!rows) return std::unexpected(rows.error());
  std::vector<GameRow> out;
  out.reserve(rows->size());
  for (const Row& r : *rows) {
    GameRow g;
    g.id = r.text("id");
    g.slug = r.text("slug");
    g.title = r.text("title");
    g.studio_id = r.text("studio_id");
    g.studio_name = r.text("studio_name");
    g.studio_slug = r.text("studio_slug");
    g.status = r.text("status");
    g.short_description = r.text("short_description");
    g.about = r.text("description");
    g.genre = r.text("genre");
    g.session_minutes = r.integer("session_minutes");
    g.price_cents = r.integer("price_cents");
    g.created_at = r.integer("created_at");
    // Each stored JSON text is read with stored_json, whose second argument is the default for
    // that field: solo for modes, an empty descriptors list for the rating, an empty entries list
    // for the recipe.
    g.modes = stored_json(r.text("modes"), Json::array({"solo"}));
    g.content_rating = stored_json(r.text("content_rating"), Json{{"descriptors", Json::array()}});
    g.recipe = stored_json(r.text("recipe"), Json{{"entries", Json::array()}});
    // A NULL palette stays JSON null without being parsed.
    g.palette = r.is_null("palette") ? Json() : stored_json(r.text("palette"), Json());
    g.velmarix_no = optional_integer(r, "velmarix_no");
    g.batch_no = optional_integer(r, "batch_no");
    g.release_at = optional_integer(r, "release_at");
    g.released_at = optional_integer(r, "released_at");
    out.push_back(std::move(g));
  }
  return out;
}

// A missing game is an empty optional and a failed query an unexpected, so callers can answer 404
// and 500 apart. Only the first row is taken.
std::expected<std::optional<GameRow>, std::string> load_game(Session& s, std::string_view game_id) {
  auto games = load_games(s, "games.id = ?", {std::string(game_id)});
  if (!games) return std::unexpected(games.error());
  if (games->empty()) return std::optional<GameRow>();
  return std::optional<GameRow>(std::move(games->front()));
}

namespace {

// The rows that are due, over a stored row of `games` and of `builds`: what
// readers see computed and what transactions store are stated once.
constexpr std::string_view kDueGame =
    "games.status = 'accepted' AND games.release_at IS NOT NULL AND games.release_at <= now_seconds()";
// Stale means no chunk for kUploadLifetime, counted from the last chunk's time, or from the
// build's creation when no chunk came. Example: a build created at 1000 with no chunk is stale
// once now_seconds() is 87400 or more.
const std::string kStaleUpload =
    "builds.status = 'uploading' AND coalesce((SELECT chunk_at FROM upload_progress WHERE build_id = builds.id), "
    "builds.created_at) <= now_seconds() - " +
    std::to_string(kUploadLifetime);

}  // namespace

// `tables` gives, per table and column, the CASE expression readers see in place of the stored
// value. `apply` holds the UPDATEs with the same conditions, so what is read before a write equals
// what the write stores. A due game's released_at becomes its release_at, not the current time.
TimedChanges timed_changes(std::function<std::int64_t()> clock) {
  const std::string due_game(kDueGame);
  TimedChanges out;
  out.clock = std::move(clock);
  out.tables = {
      {"games",
       {{"status", "CASE WHEN " + due_game + " THEN 'released' ELSE games.status END"},
        {"released_at", "CASE WHEN " + due_game + " THEN games.release_at ELSE games.released_at END"}}},
      {"builds", {{"status", "CASE WHEN " + kStaleUpload + " THEN 'abandoned' ELSE builds.status END"}}},
  };
  out.apply = {"UPDATE games SET status = 'released', released_at = release_at WHERE " + due_game,
               "UPDATE builds SET status = 'abandoned' WHERE " + kStaleUpload};
  return out;
}

std::filesystem::path records_file(const std::filesystem::path& data_dir) { return data_dir / "velmarix.db"; }

// The clock's unsigned seconds are cast to the signed type that timed_changes takes.
std::expected<std::unique_ptr<Database>, std::string> open_records(const std::filesystem::path& data_dir,
                                                                   std::function<std::uint64_t()> clock) {
  return Database::open_file(records_file(data_dir), Database::kDefaultWriteWait,
                             timed_changes([clock = std::move(clock)] { return static_cast<std::int64_t>(clock()); }));
}

// Absolute http(s) addresses pass unchanged; a game in the store gets the web host's base
// prefixed. Otherwise the expiry is rounded to the hour: at now 7300, 7300/3600 is 2, and
// (2+2)*3600 is 14400. Any request in the hour from 7200 to 10799 gets that same expiry.
std::string media_address(const ServiceContext& ctx, const std::string& path, bool in_store) {
  if (path.starts_with("http://") || path.starts_with("https://")) return path;
  if (in_store) return ctx.web_base + path;
  // Valid for one to two hours, and the same address all hour long, so that
  // a page loaded twice finds the picture in its cache.
  return media_url(ctx, path, (ctx.now() / 3600 + 2) * 3600);
}

// The lookup goes through must, so a failing statement unwinds rather than being answered as 404.
bool require_released_game(Session& s, const std::string& game_id, httplib::Response& res) {
  if (must(s.one("SELECT 1 FROM games WHERE id = ? AND status = 'released'", {game_id}))) return true;
  send_error(res, 404, "not_found", "no such game");
  return false;
}

Json studio_ref(const GameRow& g) {
  return Json{{"id", g.studio_id}, {"name", g.studio_name}, {"slug", g.studio_slug}};
}

// Later rows overwrite earlier ones in the map, so the DESC order leaves each game's lowest
// position, earliest made. Example: covers at positions 2 then 0 leave position 0's url, the same
// cover the one-game summary_json picks.
SummaryIndex load_summary_index(Session& s) {
  SummaryIndex index;
  for (const Row& r : must(s.query("SELECT game_id, url FROM media WHERE kind = 'cover' AND ready = 1 "
                                   "ORDER BY game_id, position DESC, created_at DESC"))) {
    // Ordered so that the first cover of each game is the last one written.
    index.covers[r.text("game_id")] = r.text("url");
  }
  // Any number of demo channels marks the game once.
  for (const Row& r : must(s.query("SELECT DISTINCT game_id FROM channels WHERE channel = 'demo'"))) {
    index.demos.insert(r.text("game_id"));
  }
  return index;
}

// A game with no ready cover gets a null cover_url. The cover is signed unless the game is
// released, and the currency is always EUR.
Json summary_json(const ServiceContext& ctx, const SummaryIndex& index, const GameRow& g) {
  Json out;
  out["id"] = g.id;
  out["slug"] = g.slug;
  out["title"] = g.title;
  out["short_description"] = g.short_description;
  out["studio"] = studio_ref(g);
  out["genre"] = g.genre;
  out["session_minutes"] = g.session_minutes;
  out["modes"] = g.modes;
  out["price_cents"] = g.price_cents;
  out["currency"] = "EUR";
  out["velmarix_no"] = optional_json(g.velmarix_no);
  out["batch_no"] = optional_json(g.batch_no);
  auto cover = index.covers.find(g.id);
  out["cover_url"] =
      cover == index.covers.end() ? Json() : Json(media_address(ctx, cover->second, g.status == "released"));
  out["has_demo"] = index.demos.contains(g.id);
  out["palette"] = g.palette;
  return out;
}

// Builds a one-game index with two statements, choosing the cover by the same rule as
// load_summary_index. It then writes through the index version, so list and single summaries
// match.
Json summary_json(const ServiceContext& ctx, Session& s, const GameRow& g) {
  SummaryIndex index;
  auto cover =
      must(s.one("SELECT url FROM media WHERE game_id = ? AND kind = 'cover' AND ready = 1 "
                 "ORDER BY position, created_at LIMIT 1",
                 {g.id}));
  if (cover) index.covers[g.id] = cover->text("url");
  if (must(s.one("SELECT 1 FROM channels WHERE game_id = ? AND channel = 'demo' LIMIT 1", {g.id}))) {
    index.demos.insert(g.id);
  }
  return summary_json(ctx, index, g);
}

// Missing or non-array stored entries give an empty list. An entry lacking a field gets domain
// "other", level "human" and an empty human_part.
Json recipe_json(Session& s, const Json& stored) {
  Json out;
  out["entries"] = Json::array();
  if (stored.contains("entries") && stored["entries"].is_array()) {
    for (const auto& e : stored["entries"]) {
      Json entry;
      entry["domain"] = e.value("domain", "other");
      Json tool;
      if (e.contains("tool_id") && e["tool_id"].is_string()) {
        // Read without must: a failed or unmatched tool lookup leaves this entry's tool null
        // instead of unwinding.
        auto row =
            s.one("SELECT id, slug, name, vendor, category FROM tools WHERE id = ?", {e["tool_id"].get<std::string>()});
        if (row && *row) {
          const Row& t = **row;
          tool = Json{{"id", t.text("id")},
                      {"slug", t.text("slug")},
                      {"name", t.text("name")},
                      {"vendor", t.is_null("vendor") ? Json() : Json(t.text("vendor"))},
                      {"category", t.is_null("category") ? Json() : Json(t.text("category"))}};
        }
      }
      entry["tool"] = tool;
      entry["tool_version"] =
          e.contains("tool_version") && e["tool_version"].is_string() ? Json(e["tool_version"]) : Json();
      entry["level"] = e.value("level", "human");
      entry["human_part"] = e.value("human_part", "");
      out["entries"].push_back(std::move(entry));
    }
  }
  // These three fields are copied as stored, or written as null when absent.
  for (const char* key : {"story", "team_size", "time_spent_hours"}) {
    out[key] = stored.contains(key) ? stored[key] : Json();
  }
  return out;
}

// Only ready media appear, grouped by kind, then position. A failed query gives an empty list
// rather than unwinding.
Json media_json(const ServiceContext& ctx, Session& s, const GameRow& g) {
  Json out = Json::array();
  const bool in_store = g.status == "released";
  auto rows = s.query(
      "SELECT id, kind, url, content_type, position FROM media WHERE game_id = ? AND ready = 1 "
      "ORDER BY kind, position, created_at",
      {g.id});
  if (!rows) return out;
  for (const Row& r : *rows) {
    out.push_back(Json{{"id", r.text("id")},
                       {"kind", r.text("kind")},
                       {"url", media_address(ctx, r.text("url"), in_store)},
                       {"content_type", r.text("content_type")},
                       {"position", r.integer("position")}});
  }
  return out;
}

// Channels are listed stable first, beta next, then any other, each group by platform; a failed
// query gives an empty list.
Json channels_json(Session& s, const std::string& game_id) {
  Json out = Json::array();
  auto rows = s.query(
      "SELECT channels.channel, channels.platform, builds.id AS build_id, builds.version, builds.download_size, "
      "builds.install_size FROM channels JOIN builds ON builds.id = channels.build_id WHERE channels.game_id = ? "
      "ORDER BY CASE channels.channel WHEN 'stable' THEN 0 WHEN 'beta' THEN 1 ELSE 2 END, channels.platform",
      {game_id});
  if (!rows) return out;
  for (const Row& r : *rows) {
    out.push_back(Json{{"name", r.text("channel")},
                       {"platform", r.text("platform")},
                       {"build_id", r.text("build_id")},
                       {"version", r.text("version")},
                       {"download_size", r.integer("download_size")},
                       {"install_size", r.integer("install_size")},
                       // Nothing is scanned on a local stack, and the answer says so.
                       {"scan_status", "skipped_local"}});
  }
  return out;
}

Json detail_json(const ServiceContext& ctx, Session& s, const GameRow& g, const std::optional<std::string>& caller) {
  Json out = summary_json(ctx, s, g);
  out["about"] = g.about.empty() ? Json() : Json(g.about);
  out["content_rating"] = g.content_rating;
  out["released_at"] = optional_time(g.released_at);
  out["media"] = media_json(ctx, s, g);
  out["recipe"] = recipe_json(s, g.recipe);
  Json channels = channels_json(s, g.id);
  // The set drops duplicates and sorts: stable and beta on "linux" plus stable on "windows" give
  // ["linux","windows"].
  std::set<std::string> platforms;
  for (const auto& c : channels) platforms.insert(c["platform"].get<std::string>());
  out["channels"] = std::move(channels);
  out["platforms"] = Json(std::vector<std::string>(platforms.begin(), platforms.end()));
  // The owned and wishlisted flags are present only for a known caller; a failed lookup counts as
  // false.
  if (caller) {
    auto owned = s.one("SELECT 1 FROM library WHERE user_id = ? AND game_id = ?", {*caller, g.id});
    auto wished = s.one("SELECT 1 FROM wishlist WHERE user_id = ? AND game_id = ?", {*caller, g.id});
    out["owned"] = owned && *owned;
    out["wishlisted"] = wished && *wished;
  }
  return out;
}

// The workshop record also shows status, the release times and the checklist, and it signs media
// whenever the game is not released.
Json workshop_json(const ServiceContext& ctx, Session& s, const GameRow& g) {
  Json out;
  out["id"] = g.id;
  out["slug"] = g.slug;
  out["studio"] = studio_ref(g);
  out["title"] = g.title;
  out["short_description"] = g.short_description;
  out["about"] = g.about.empty() ? Json() : Json(g.about);
  out["genre"] = g.genre;
  out["session_minutes"] = g.session_minutes;
  out["modes"] = g.modes;
  out["price_cents"] = g.price_cents;
  out["currency"] = "EUR";
  out["content_rating"] = g.content_rating;
  out["status"] = g.status;
  out["velmarix_no"] = optional_json(g.velmarix_no);
  out["batch_no"] = optional_json(g.batch_no);
  out["release_at"] = optional_time(g.release_at);
  out["released_at"] = optional_time(g.released_at);
  Json recipe = recipe_json(s, g.recipe);
  out["recipe"] = recipe;
  Json media = media_json(ctx, s, g);
  out["media"] = media;
  out["channels"] = channels_json(s, g.id);

  // The checklist the service holds a submission to.
  auto stable = s.one(
      "SELECT 1 FROM channels JOIN builds ON builds.id = channels.build_id "
      "WHERE channels.game_id = ? AND channels.channel = 'stable' AND builds.status = 'ready' LIMIT 1",
      {g.id});
  // The page item needs at least one ready cover and one ready screenshot, besides a title, short
  // description and genre.
  bool cover = false, screenshot = false;
  for (const auto& m : media) {
    cover = cover || m["kind"] == "cover";
    screenshot = screenshot || m["kind"] == "screenshot";
  }
  // Only entries whose human_part is non-empty count. Code and art entries with human parts but an
  // audio entry with an empty one leave the recipe item false.
  std::set<std::string> domains;
  for (const auto& e : recipe["entries"]) {
    if (!e["human_part"].get<std::string>().empty()) domains.insert(e["domain"].get<std::string>());
  }
  // Only an acceptance naming kCharterVersion counts; one of another version leaves the charter
  // item false.
  auto charter = s.one("SELECT 1 FROM charter_acceptances WHERE game_id = ? AND version = ? LIMIT 1",
                       {g.id, std::string(kCharterVersion)});
  out["checklist"] =
      Json{{"build", stable && *stable},
           {"page", !g.title.empty() && !g.short_description.empty() && !g.genre.empty() && cover && screenshot},
           {"recipe", domains.contains("code") && domains.contains("art") && domains.contains("audio")},
           {"charter", charter && *charter}};
  // Decisions at the same second are ordered by rowid, so the last one stored wins.
  auto last = s.one(
      "SELECT outcome, reason, decided_at FROM decisions WHERE game_id = ? "
      "ORDER BY decided_at DESC, rowid DESC LIMIT 1",
      {g.id});
  out["last_decision"] = last && *last ? Json{{"outcome", (*last)->text("outcome")},
                                              {"reason", (*last)->text("reason")},
                                              {"decided_at", time_text((*last)->integer("decided_at"))}}
                                       : Json();
  return out;
}

// Built from the row alone, with no Session reads.
Json game_state_json(const GameRow& g) {
  Json out;
  out["id"] = g.id;
  out["slug"] = g.slug;
  out["title"] = g.title;
  out["status"] = g.status;
  out["velmarix_no"] = optional_json(g.velmarix_no);
  out["batch_no"] = optional_json(g.batch_no);
  out["release_at"] = optional_time(g.release_at);
  out["released_at"] = optional_time(g.released_at);
  return out;
}

// live_on lists the channels that point at this build now, stable first. A ready build's checks
// read skipped_local, a rejected build's scan reads failed, and anything else reads pending.
Json build_summary_json(Session& s, const Row& r) {
  const std::string status = r.text("status");
  const bool ready = status == "ready";
  Json live = Json::array();
  auto rows = s.query(
      "SELECT channel FROM channels WHERE build_id = ? "
      "ORDER BY CASE channel WHEN 'stable' THEN 0 WHEN 'beta' THEN 1 ELSE 2 END",
      {r.text("id")});
  if (rows) {
    for (const Row& c : *rows) live.push_back(c.text("channel"));
  }
  Json out;
  out["id"] = r.text("id");
  out["platform"] = r.text("platform");
  out["version"] = r.text("version");
  out["target_channel"] = r.text("channel");
  out["status"] = status;
  out["scan_status"] = ready ? "skipped_local" : (status == "rejected" ? "failed" : "pending");
  out["launch_test_status"] = ready ? "skipped_local" : "pending";
  // An empty manifest id is written as null.
  out["manifest_id"] = r.text("manifest_id").empty() ? Json() : Json(r.text("manifest_id"));
  out["install_size"] = r.integer("install_size");
  out["download_size"] = r.integer("download_size");
  out["live_on"] = std::move(live);
  out["created_at"] = time_text(r.integer("created_at"));
  // A ready build's finalized_at is its created_at, as no other time is read.
  out["finalized_at"] = ready ? Json(time_text(r.integer("created_at"))) : Json();
  return out;
}

}  // namespace velmarix::local_service
