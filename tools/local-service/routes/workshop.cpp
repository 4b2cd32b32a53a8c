// The studio workshop: a member's games, creating and editing a game within
// what its status and the member's role allow, the Recipe, media uploads
// through signed storage addresses, the charter signature, the submission
// for curation, the build list and publish tokens.
//
// Editing scope by status: draft and changes_requested: everything;
// accepted: the About text; released and hidden: the About text and media;
// every other status: nothing. Rights by role: owner and marketing edit the
// page and media, only the owner changes the price; owner and developer sign
// the charter, submit and manage publish tokens.
#include <filesystem>
#include <set>

#include "base/uuid.hpp"
#include "local-service/api_events.hpp"
#include "local-service/body_handlers.hpp"
#include "local-service/game_records.hpp"
#include "local-service/member_game.hpp"
#include "local-service/publish_rules.hpp"
#include "local-service/received_bodies.hpp"
#include "local-service/routes/routes.hpp"
#include "local-service/secrets.hpp"
#include "local-service/slugs.hpp"
#include "local-service/storage_urls.hpp"

namespace velmarix::local_service {
namespace {

// Images are capped at 10 MiB (10,485,760 bytes). Clips are capped at 200 MiB (209,715,200 bytes),
// which is also the storage route's body limit and the largest size an upload address may declare.
constexpr std::int64_t kMaxImageBytes = 10 * 1024 * 1024;
constexpr std::int64_t kMaxClipBytes = 200 * 1024 * 1024;
// The bodies with long texts hold every text at its longest, written in the
// longest legal JSON: a character beyond the Basic Multilingual Plane escaped
// as two \uXXXX takes twelve bytes (what JSON writers that escape all but
// ASCII send), with room besides for keys, numbers and white space, escaped
// as well. A game's page: title 80, short description 160, genre 40, About
// 10,000, 12 rating descriptors of 40 and a note of 280 characters. The
// Recipe: its story of 20,000 and 32 entries of a tool name of 80, a version
// of 40 and a human part of 280.
constexpr std::size_t kLongestJsonCharacter = 12;
// The worked total is 80 + 160 + 40 + 10,000 + 480 + 280 = 11,040 characters.
constexpr std::size_t kGamePageCharacters = 80 + 160 + 40 + 10'000 + 12 * 40 + 280;
// The worked total is 20,000 + 32 × 400 = 32,800 characters.
constexpr std::size_t kRecipeCharacters = 20'000 + 32 * (80 + 40 + 280);
// 160 KiB is 163,840 bytes, the body limit of the game update route.
constexpr std::size_t kGameUpdateBodyLimit = 160u << 10;
// 448 KiB is 458,752 bytes, the body limit of the Recipe route.
constexpr std::size_t kRecipeBodyLimit = 448u << 10;
// 11,040 × 12 + 16,384 = 148,864 bytes, which fits under 163,840; the build fails if the field
// maxima grow past the limit.
static_assert(kGameUpdateBodyLimit >= kGamePageCharacters * kLongestJsonCharacter + (16u << 10));
// 32,800 × 12 + 32,768 = 426,368 bytes, which fits under 458,752.
static_assert(kRecipeBodyLimit >= kRecipeCharacters * kLongestJsonCharacter + (32u << 10));

// What a game's status lets a member change, from the widest to nothing; the mapping from status
// is in scope_of.
enum class Scope { All, AboutMedia, AboutOnly, None };

// Statuses are compared exactly, so any status not named here, such as submitted, yields None and
// blocks every edit.
Scope scope_of(const std::string& status) {
  if (status == "draft" || status == "changes_requested") return Scope::All;
  if (status == "accepted") return Scope::AboutOnly;
  if (status == "released" || status == "hidden") return Scope::AboutMedia;
  return Scope::None;
}

// Roles that may edit the page and media.
bool edits_page(const std::string& role) { return role == "owner" || role == "marketing"; }
// Roles that may sign the charter, submit and handle publish tokens; owner appears in both lists.
bool publishes(const std::string& role) { return role == "owner" || role == "developer"; }

// The game when the caller may change its media (owner or marketing), and,
// when `adding_or_removing`, its status lets media change; finishing an
// upload begun while it could is allowed. None with 404, 403 or 409 sent.
std::optional<MemberGame> media_game(Session& s, const Caller& caller, const std::string& game_id,
                                     bool adding_or_removing, httplib::Response& res) {
  // member_game sends its own refusal when the game is unknown or the caller is not a member, so
  // this returns none without sending again.
  auto mg = member_game(s, caller, game_id, res);
  if (!mg) return std::nullopt;
  if (!edits_page(mg->role)) {
    send_error(res, 403, "forbidden", "only the owner and marketing change media");
    return std::nullopt;
  }
  const Scope scope = scope_of(mg->game.status);
  // Only draft, changes_requested, released and hidden let media be added or removed; accepted
  // (AboutOnly) and None refuse. Completion passes false and so is checked on role alone.
  if (adding_or_removing && scope != Scope::All && scope != Scope::AboutMedia) {
    send_error(res, 409, "conflict", "the media of this game cannot change now");
    return std::nullopt;
  }
  return mg;
}

// Falls back to "game" when slug_from gives an empty slug, so every game gets a non-empty base for
// free_slug.
std::string slug_from_title(std::string_view title) {
  std::string out = slug_from(title);
  return out.empty() ? "game" : out;
}

// The fields of a create or update body. `partial` lets every field be
// absent. Sends the refusal and gives none when a field breaks its rule.
struct GameFields {
  // Each field is empty when absent from a partial body; on create every field but `about` is set,
  // since they are required there.
  std::optional<std::string> title, short_description, genre, about;
  std::optional<std::int64_t> session_minutes, price_cents;
  std::optional<Json> modes, content_rating;
};

// Scalar fields are all read before refuse_invalid sends one refusal for every failed rule. The
// price floor, modes and content rating are then checked one by one, and the first failure among
// them is sent.
std::optional<GameFields> read_game_fields(const nlohmann::json& body, bool partial, httplib::Response& res) {
  BodyReader r(body);
  GameFields f;
  // Trimmed, as the page sends them: a text of spaces alone is no text.
  f.title = r.text("title", 1, 80, !partial, true);
  f.short_description = r.text("short_description", 1, 160, !partial, true);
  f.genre = r.text("genre", 1, 40, !partial, true);
  f.session_minutes = r.integer("session_minutes", 1, 600, !partial);
  // The range runs from 0, free, to 100,000,000 cents; the €3 floor for paid games is applied
  // below.
  f.price_cents = r.integer("price_cents", 0, 100'000'000, !partial);
  // About is only taken on update; a new game is created with an empty description.
  if (partial) f.about = r.text("about", 0, 10'000, false);
  // Only EUR is accepted. The currency is required on create and checked on update only when the
  // key is present; it is validated but never stored.
  if (!partial || body.contains("currency")) r.one_of("currency", {"EUR"}, !partial);
  if (refuse_invalid(r, res)) return std::nullopt;
  // A price must be either 0 or at least 300 cents: 0 and 300 pass, while 1 and 299 are refused
  // with 422.
  if (f.price_cents && *f.price_cents != 0 && *f.price_cents < 300) {
    send_error(res, 422, "price_below_minimum", "Minimum price is €3, or make it free.");
    return std::nullopt;
  }
  // Runs on create even when modes is absent, so the missing key fails with the same message as an
  // empty or invalid array.
  if (auto it = body.find("modes"); it != body.end() || !partial) {
    std::set<std::string> modes;
    bool ok = it != body.end() && it->is_array() && !it->empty();
    if (ok) {
      for (const auto& m : *it) ok = ok && m.is_string() && (m == "solo" || m == "multi");
    }
    if (!ok) {
      send_error(res, 400, "validation_failed", "modes: at least one of solo and multi");
      return std::nullopt;
    }
    // The list is rebuilt in a fixed order with duplicates dropped, e.g. ["multi", "solo",
    // "multi"] is stored as ["solo", "multi"].
    Json list = Json::array();
    for (const char* m : {"solo", "multi"}) {
      for (const auto& given : *it) {
        if (given == m) {
          list.push_back(m);
          break;
        }
      }
    }
    f.modes = list;
  }
  // On create a missing content_rating is refused. An object without descriptors is stored with an
  // empty descriptor array.
  if (auto it = body.find("content_rating"); it != body.end() || !partial) {
    bool ok = it != body.end() && it->is_object();
    Json rating{{"descriptors", Json::array()}};
    if (ok && it->contains("descriptors")) {
      const auto& d = (*it)["descriptors"];
      ok = d.is_array() && d.size() <= 12;
      if (ok) {
        for (const auto& x : d) {
          // A non-string descriptor becomes an empty string here only so the length check fails on
          // it; each kept descriptor is stored trimmed.
          const std::string descriptor = x.is_string() ? trim_spaces(x.get<std::string>()) : std::string();
          ok = ok && x.is_string() && code_points(descriptor) >= 1 && code_points(descriptor) <= 40;
          if (ok) rating["descriptors"].push_back(descriptor);
        }
      }
    }
    // The note is limited to 280 code points and stored as given, untrimmed; an empty note is
    // accepted.
    if (ok && it->contains("note")) {
      const auto& n = (*it)["note"];
      ok = n.is_string() && code_points(n.get<std::string>()) <= 280;
      if (ok) rating["note"] = n.get<std::string>();
    }
    if (!ok) {
      send_error(res, 400, "validation_failed", "content_rating: at most 12 descriptors of 1 to 40 characters and a note");
      return std::nullopt;
    }
    f.content_rating = rating;
  }
  return f;
}

// The two timestamps are always filled at insert and are formatted directly. revoked_at and
// last_used_at go through time_json, which reads the column from the row.
Json token_json(const Row& r) {
  // id, name, channel, prefix, created_at, expires_at, revoked_at, last_used_at
  return Json{{"id", r.text("id")},
              {"name", r.text("name")},
              {"channel", r.text("channel")},
              {"prefix", r.text("prefix")},
              {"created_at", time_text(r.integer("created_at"))},
              {"expires_at", time_text(r.integer("expires_at"))},
              {"revoked_at", time_json(r, "revoked_at")},
              {"last_used_at", time_json(r, "last_used_at")}};
}

// The HMAC covers both the media id and the expiry, separated by newlines, so changing either one
// in the address invalidates the signature.
std::string media_signature(const ServiceContext& ctx, std::string_view media_id, std::uint64_t expires) {
  return hmac_sha256_hex(ctx.url_secret, "media\n" + std::string(media_id) + "\n" + std::to_string(expires));
}

// These are the content types accepted for images and for clips; the storage route compares the
// request's Content-Type against the stored type exactly.
bool image_type(std::string_view type) { return type == "image/png" || type == "image/jpeg" || type == "image/webp"; }
bool clip_type(std::string_view type) { return type == "video/mp4" || type == "video/webm"; }

// Whether `body` starts as a file of the image type does (its magic bytes).
bool has_image_signature(std::string_view type, std::string_view body) {
  using namespace std::string_view_literals;
  // A PNG must start with its fixed 8-byte header.
  if (type == "image/png") return body.starts_with("\x89PNG\r\n\x1a\n"sv);
  // A JPEG must start with the 3-byte start-of-image marker.
  if (type == "image/jpeg") return body.starts_with("\xff\xd8\xff"sv);
  // A WebP file carries "RIFF" at bytes 0–3 and "WEBP" at bytes 8–11, hence the 12-byte minimum;
  // the storage route keeps exactly that many opening bytes.
  if (type == "image/webp") return body.size() >= 12 && body.starts_with("RIFF"sv) && body.substr(8, 4) == "WEBP"sv;
  return false;
}

// Each media file is named by its id alone, inside the media folder of the data directory.
std::filesystem::path media_file(const ServiceContext& ctx, std::string_view media_id) {
  return ctx.options.data_dir / "media" / std::string(media_id);
}

}  // namespace

// Every route closes over `ctx` by reference, so the context must outlive the server. Routes
// wrapped in `handled` use the `must` helpers; the storage PUT handles its errors itself.
void add_workshop_routes(HttpServer& api, const ServiceContext& ctx) {
  // Lists games of every studio the caller belongs to, newest first, with equal creation times
  // ordered by title.
  api.Get("/v1/workshop/games", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    auto s = ctx.db->session();
    Json items = Json::array();
    for (const auto& g : must(load_games(s, "games.studio_id IN (SELECT studio_id FROM studio_members WHERE user_id = ?)",
                                         {caller->user_id}, "games.created_at DESC, games.title"))) {
      items.push_back(workshop_json(ctx, s, g));
    }
    send_json(res, 200, Json{{"items", std::move(items)}});
  }));

  // Body validation runs before the transaction begins; the role is then read inside it.
  api.Post("/v1/workshop/games", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto call = caller_with_body(ctx, req, res);
    if (!call) return;
    auto& [caller, body] = *call;
    BodyReader r(body);
    // A studio id must be exactly 36 characters, the length of a textual UUID.
    auto studio_id = r.text("studio_id", 36, 36, true);
    if (refuse_invalid(r, res)) return;
    auto fields = read_game_fields(body, false, res);
    if (!fields) return;
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = must_begin(ctx);
    auto role = must(studio_role(s, *studio_id, caller.user_id));
    // A caller who is not a member and a member without page rights both get 403, so the response
    // does not reveal whether the studio exists.
    if (!role || !edits_page(*role)) {
      return send_error(res, 403, "forbidden", "only the studio's owner and marketing create games");
    }
    // price_cents is always set here because the full read requires it, so dereferencing it is
    // sound; marketing may only create free games.
    if (*role != "owner" && *fields->price_cents != 0) {
      return send_error(res, 403, "forbidden", "only the studio's owner sets a price");
    }
    // The base slug is derived from the title and passed to free_slug together with the games
    // table.
    const std::string slug = free_slug(s, "games", slug_from_title(*fields->title));
    const std::string id = base::new_uuid_v4();
    // A new game always starts as a draft with an empty description; modes and content rating are
    // stored as JSON text.
    must(s.run("INSERT INTO games (id, slug, title, studio_id, status, short_description, description, genre, "
               "created_at, session_minutes, modes, price_cents, content_rating) "
               "VALUES (?, ?, ?, ?, 'draft', ?, '', ?, ?, ?, ?, ?, ?)",
               {id, slug, *fields->title, *studio_id, *fields->short_description, *fields->genre, now,
                *fields->session_minutes, fields->modes->dump(), *fields->price_cents, fields->content_rating->dump()}));
    must_commit(s);
    // The response is built from a fresh load after commit, so it shows the stored row, including
    // its slug.
    send_json(res, 201, workshop_json(ctx, s, *must(load_game(s, id))));
  }));

  api.Get(R"(/v1/workshop/games/([^/]+))", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    auto s = ctx.db->session();
    // Any member role may read a single game; page rights apply only to changes.
    auto mg = member_game(s, *caller, req.matches[1], res);
    if (!mg) return;
    send_json(res, 200, workshop_json(ctx, s, mg->game));
  }));

  // The body limit is checked against kGameUpdateBodyLimit, whose size is asserted above.
  api.Patch(R"(/v1/workshop/games/([^/]+))", kGameUpdateBodyLimit, handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto call = caller_with_body(ctx, req, res);
    if (!call) return;
    auto& [caller, body] = *call;
    // Fields are validated before the transaction begins, so a malformed body never opens one.
    auto fields = read_game_fields(body, true, res);
    if (!fields) return;
    auto s = must_begin(ctx);
    auto mg = member_game(s, caller, req.matches[1], res);
    if (!mg) return;
    const GameRow& g = mg->game;
    if (!edits_page(mg->role)) return send_error(res, 403, "forbidden", "only the owner and marketing edit the page");
    // About is the only field left out here, so About alone passes under AboutOnly and AboutMedia.
    const bool page_fields = fields->title || fields->short_description || fields->genre || fields->session_minutes ||
                             fields->price_cents || fields->modes || fields->content_rating;
    // Only an actual change of price is refused to non-owners. Marketing resending the stored
    // price, e.g. 500 when 500 is stored, passes this check but still counts as a page field.
    if (fields->price_cents && *fields->price_cents != g.price_cents && mg->role != "owner") {
      return send_error(res, 403, "forbidden", "only the studio's owner changes the price");
    }
    const Scope scope = scope_of(g.status);
    // None refuses even an About edit. Under AboutOnly or AboutMedia any page field refuses the
    // whole body, and nothing is written, since the writes come after this check.
    if (scope == Scope::None || (page_fields && scope != Scope::All)) {
      return send_error(res, 409, "conflict", "the game's status does not allow this change");
    }
    // The column is always one of the fixed literals below, and the value is bound as a parameter.
    // Each call is its own UPDATE within the one transaction begun above.
    auto set = [&](const char* column, Value v) {
      must(s.run("UPDATE games SET " + std::string(column) + " = ? WHERE id = ?", {std::move(v), g.id}));
    };
    if (fields->title) set("title", *fields->title);
    if (fields->short_description) set("short_description", *fields->short_description);
    if (fields->genre) set("genre", *fields->genre);
    if (fields->session_minutes) set("session_minutes", *fields->session_minutes);
    if (fields->price_cents) set("price_cents", *fields->price_cents);
    if (fields->modes) set("modes", fields->modes->dump());
    if (fields->content_rating) set("content_rating", fields->content_rating->dump());
    // About is stored in the description column.
    if (fields->about) set("description", *fields->about);
    must_commit(s);
    send_json(res, 200, workshop_json(ctx, s, *must(load_game(s, g.id))));
  }));

  // The Recipe replaces the stored one as a whole; omitted story, team size or hours are dropped,
  // not kept.
  api.Put(R"(/v1/workshop/games/([^/]+)/recipe)", kRecipeBodyLimit, handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto call = caller_with_body(ctx, req, res);
    if (!call) return;
    auto& [caller, body] = *call;
    BodyReader r(body);
    auto story = r.text("story", 0, 20'000, false);
    auto team = r.integer("team_size", 1, 1'000'000, false);
    auto hours = r.number("time_spent_hours", 0, false);
    if (refuse_invalid(r, res)) return;
    auto entries = body.find("entries");
    // From 1 to 32 entries are allowed; the entry count is checked before any database work.
    if (entries == body.end() || !entries->is_array() || entries->empty() || entries->size() > 32) {
      return send_error(res, 400, "validation_failed", "entries: 1 to 32 entries");
    }
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = must_begin(ctx);
    auto mg = member_game(s, caller, req.matches[1], res);
    if (!mg) return;
    // Only draft and changes_requested games take a Recipe change.
    if (scope_of(mg->game.status) != Scope::All) {
      return send_error(res, 409, "conflict", "the Recipe of this game can no longer change");
    }
    Json stored{{"entries", Json::array()}};
    Json tool_ids = Json::array();
    std::set<std::string> domains;
    for (const auto& e : *entries) {
      if (!e.is_object()) return send_error(res, 400, "validation_failed", "entries: expected objects");
      BodyReader er(e);
      // Domain and level are required and must be values from the recipe lists; the tool fields
      // are optional.
      auto domain = er.one_of("domain", kRecipeDomains, true);
      auto level = er.one_of("level", kRecipeLevels, true);
      auto tool_id = er.text("tool_id", 36, 36, false);
      auto tool_name = er.text("tool_name", 1, 80, false, true);
      auto version = er.text("tool_version", 0, 40, false);
      auto human = er.text("human_part", 1, 280, true, true);
      // An entry may name a known tool by id, propose one by name, or give neither. Giving both is
      // refused through the reader, so it is reported together with the entry's other errors.
      if (tool_id && tool_name) er.fail("entries: give tool_id or tool_name, not both");
      if (refuse_invalid(er, res)) return;
      // An empty tool_version is stored as null, the same as an absent one.
      Json entry{{"domain", *domain}, {"tool_id", nullptr}, {"tool_version", version && !version->empty() ? Json(*version) : Json()},
                 {"level", *level}, {"human_part", *human}};
      if (tool_id) {
        // An unknown tool id refuses the whole Recipe; nothing is written, since every write for
        // this request comes later.
        if (!must(s.one("SELECT 1 FROM tools WHERE id = ?", {*tool_id}))) {
          return send_error(res, 400, "validation_failed", "entries.tool_id: not a known tool");
        }
        entry["tool_id"] = *tool_id;
      } else if (tool_name) {
        // A new tool is proposed to the catalogue: kept, but listed only
        // once someone takes it in.
        auto known = must(s.one("SELECT id FROM tools WHERE lower(name) = lower(?)", {*tool_name}));
        // A name matching an existing tool case-insensitively reuses its id, so "Blender" and
        // "blender" point to the same tool.
        std::string id = known ? known->text("id") : base::new_uuid_v4();
        if (!known) {
          // A proposed tool's slug takes the first 8 characters of its new UUID, e.g.
          // "proposed-1a2b3c4d".
          std::string slug = "proposed-" + id.substr(0, 8);
          must(s.run("INSERT INTO tools (id, slug, name, proposed) VALUES (?, ?, ?, 1)", {id, slug, *tool_name}));
        }
        entry["tool_id"] = id;
      }
      // Only entries that name a tool add its id, and the same tool may be listed once per entry
      // that uses it.
      if (!entry["tool_id"].is_null()) tool_ids.push_back(entry["tool_id"]);
      // The std::set removes duplicate domains and keeps them sorted, so the event lists each
      // domain once in order.
      domains.insert(*domain);
      stored["entries"].push_back(std::move(entry));
    }
    if (story) stored["story"] = *story;
    if (team) stored["team_size"] = *team;
    if (hours) stored["time_spent_hours"] = *hours;
    // The Recipe is written and the event recorded in the same transaction, so either both persist
    // or neither does.
    must(s.run("UPDATE games SET recipe = ? WHERE id = ?", {stored.dump(), mg->game.id}));
    must(record_event(s, "recipe.updated", caller.user_id, mg->game.id,
                      Json{{"tool_ids", tool_ids}, {"changed_domains", std::vector<std::string>(domains.begin(), domains.end())}},
                      now));
    must_commit(s);
    send_json(res, 200, recipe_json(s, stored));
  }));

  // Any member may list builds.
  api.Get(R"(/v1/workshop/games/([^/]+)/builds)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    auto s = ctx.db->session();
    auto mg = member_game(s, *caller, req.matches[1], res);
    if (!mg) return;
    Json items = Json::array();
    // Abandoned builds are left out. Builds are ordered newest first, and rowid breaks ties
    // between builds created in the same second.
    for (const Row& r : must(s.query("SELECT " + std::string(kBuildColumns) +
                                         " FROM builds WHERE game_id = ? AND status != 'abandoned' "
                                         "ORDER BY created_at DESC, rowid DESC",
                                     {mg->game.id}))) {
      items.push_back(build_summary_json(s, r));
    }
    send_json(res, 200, Json{{"items", std::move(items)}});
  }));

  // Reserves a media row and returns a signed address to which the client PUTs the bytes; the row
  // stays unready until the complete route accepts the file.
  api.Post(R"(/v1/workshop/games/([^/]+)/media/upload-url)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto call = caller_with_body(ctx, req, res);
    if (!call) return;
    auto& [caller, body] = *call;
    BodyReader r(body);
    auto kind = r.one_of("kind", kMediaKinds, true);
    auto type = r.text("content_type", 3, 100, true);
    // The integer bound caps every declared size at the clip limit; images are held to their lower
    // cap after the type check.
    auto size = r.integer("size", 1, kMaxClipBytes, true);
    if (refuse_invalid(r, res)) return;
    const bool clip = *kind == "clip";
    // The content type must match the kind, e.g. kind "clip" with image/png is refused.
    if (clip ? !clip_type(*type) : !image_type(*type)) {
      return send_error(res, 400, "validation_failed",
                        clip ? "content_type: video/mp4 or video/webm" : "content_type: image/png, image/jpeg or image/webp");
    }
    // An image of 10 MiB + 1 byte is refused here, while a clip of the same size passes.
    if (!clip && *size > kMaxImageBytes) return send_error(res, 400, "validation_failed", "size: at most 10 MiB");
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = must_begin(ctx);
    auto mg = media_game(s, caller, req.matches[1], true, res);
    if (!mg) return;
    const std::string id = base::new_uuid_v4();
    // The row records the declared size and type, which the storage route enforces; position 0 is
    // a placeholder until completion assigns the real one.
    must(s.run("INSERT INTO media (id, game_id, kind, content_type, size, position, ready, created_at) "
               "VALUES (?, ?, ?, ?, ?, 0, 0, ?)",
               {id, mg->game.id, *kind, *type, *size, now}));
    must_commit(s);
    // The expiry is an absolute time: now plus the configured TTL. It is signed together with the
    // id, so it cannot be extended by editing the query string.
    const std::uint64_t expires = ctx.now() + ctx.options.storage_url_ttl;
    send_json(res, 200,
              Json{{"media_id", id},
                   {"url", ctx.api_base + "/storage/media/" + id + "?expires=" + std::to_string(expires) +
                               "&signature=" + media_signature(ctx, id, expires)},
                   {"upload_headers", {{"content-type", *type}}}});
  }));

  // The storage behind a media upload address: the address is the
  // credential, the body must have the declared size and type. All of it is
  // checked before the body is read, but for an image's first bytes; the
  // body goes to a file as it arrives.
  api.Put(R"(/storage/media/([0-9a-f-]{36}))", kMaxClipBytes, [&ctx](const httplib::Request& req,
                                                                   httplib::Response& res,
                                                                   const HttpServer::BodyReader& read) {
    // The route pattern admits only 36 characters of hex digits and dashes as the id.
    const std::string id = req.matches[1];
    const std::string expires = req.get_param_value("expires");
    std::uint64_t when = 0;
    try {
      // A missing or non-numeric expiry throws here and gets the same 403 as a bad signature.
      when = std::stoull(expires);
    } catch (...) {
      return send_error(res, 403, "forbidden", "the storage address is not valid");
    }
    // The signature is checked before the expiry, so the "expired" answer is given only for
    // addresses this service signed.
    if (!constant_time_equal(media_signature(ctx, id, when), req.get_param_value("signature"))) {
      return send_error(res, 403, "forbidden", "the storage address is not valid");
    }
    // An address is valid strictly before its expiry second.
    if (when <= ctx.now()) return send_error(res, 403, "expired", "the storage address has expired");
    std::int64_t size = 0;
    std::string type;
    // Whether the upload still takes a body: asked before the body is read,
    // and again once it arrived, which may be minutes later: the media may
    // have been completed (and shown) or deleted meanwhile, and its file
    // must then stay as it is.
    const auto still_open = [&](Session& s) {
      // A database error sends 500, a missing row 404, and a ready row 409; only an open upload
      // fills size and type and returns true.
      auto row = s.one("SELECT size, content_type, ready FROM media WHERE id = ?", {id});
      if (!row) {
        send_internal(res, row.error());
      } else if (!*row) {
        send_error(res, 404, "not_found", "no such upload");
      } else if ((*row)->integer("ready") != 0) {
        send_error(res, 409, "conflict", "this upload is complete");
      } else {
        size = (*row)->integer("size");
        type = (*row)->text("content_type");
        return true;
      }
      return false;
    };
    {
      // This first check uses a plain session that is closed before the long body read, so no
      // transaction stays open while the body streams in.
      auto s = ctx.db->session();
      if (!still_open(s)) return;
    }
    // The length is a number within the route's limit (HttpServer).
    if (std::stoll(req.get_header_value("Content-Length")) != size) {
      return send_error(res, 400, "validation_failed", "the body does not have the declared size");
    }
    if (req.get_header_value("Content-Type") != type) {
      return send_error(res, 400, "validation_failed", "the body does not have the declared type");
    }
    // The body is received for the media file's path and not yet in place; the final rename
    // happens in place below.
    auto incoming = ctx.bodies->receive(media_file(ctx, id), true);
    if (!incoming) return send_internal(res, incoming.error());
    // An image's signature takes its first 12 bytes.
    std::string opening;
    const auto keep_opening = [&opening](std::string_view piece) {
      // The first 12 bytes are gathered across pieces, e.g. pieces of 5 and 20 bytes contribute 5
      // and then 7.
      if (opening.size() < 12) opening.append(piece.substr(0, 12 - opening.size()));
    };
    // receive_into sends its own error response when the body fails to arrive.
    if (!receive_into(*incoming, read, res, keep_opening)) return;
    // The store shows an image to every player: its bytes must be one, of
    // the type declared, and not anything stored under an image's name.
    if (image_type(type) && !has_image_signature(type, opening)) {
      return send_error(res, 400, "validation_failed", "the body is not an image of the declared type");
    }
    // The slow part first, outside the write lock; then the last check and
    // the rename in one transaction, as `complete` checks the file and a
    // delete removes the row in theirs: a completion keeps the file it
    // found, and a deleted upload leaves none.
    if (auto flushed = incoming->flush(); !flushed) return send_internal(res, flushed.error());
    // A failure to begin the transaction is reported through send_not_begun instead of as a
    // generic internal error.
    auto tx = ctx.db->begin();
    if (!tx) return send_not_begun(res, tx.error());
    // Running the second check in this transaction means a media row deleted or completed during
    // the upload leaves the received file unplaced.
    if (!still_open(*tx)) return;
    // place runs before commit, so the file appears only while the row is still open within this
    // transaction.
    if (auto placed = incoming->place(); !placed) return send_internal(res, placed.error());
    if (auto ended = tx->commit(); !ended) return send_internal(res, ended.error());
    // Success is a bare 200 with no body.
    res.status = 200;
  });

  // Completing is allowed in any status the caller's role permits, so an upload begun while media
  // could change can still finish.
  api.Post(R"(/v1/workshop/games/([^/]+)/media/([^/]+)/complete)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    const std::string media_id = req.matches[2];
    auto s = must_begin(ctx);
    auto mg = media_game(s, *caller, req.matches[1], false, res);
    if (!mg) return;
    // The media must belong to the game in the path; an id from another game gets 404.
    auto row = must(s.one("SELECT kind, size, ready FROM media WHERE id = ? AND game_id = ?", {media_id, mg->game.id}));
    if (!row) return send_error(res, 404, "not_found", "no such media");
    // An already ready media is returned as it is, so repeating completion does not move its
    // position.
    if (row->integer("ready") == 0) {
      std::error_code ec;
      const auto stored = std::filesystem::file_size(media_file(ctx, media_id), ec);
      // The file on disk must have exactly the declared size; a missing file or a size mismatch
      // gives 409 and leaves the row unready.
      if (ec || static_cast<std::int64_t>(stored) != row->integer("size")) {
        return send_error(res, 409, "conflict", "the file has not been uploaded");
      }
      // The new media takes the next position after the ready media of its kind, e.g. 2 after
      // positions 0 and 1, or 0 when it is the first.
      auto next = must(s.one("SELECT coalesce(max(position) + 1, 0) AS position FROM media "
                             "WHERE game_id = ? AND kind = ? AND ready = 1",
                             {mg->game.id, row->text("kind")}));
      must(s.run("UPDATE media SET ready = 1, position = ?, url = ? WHERE id = ?",
                 {next->integer("position"), "/media/uploads/" + media_id, media_id}));
    }
    must_commit(s);
    // The row is read back after commit so the reply shows the stored URL and position; whether
    // the game is released is passed to media_address along with the URL.
    auto done = must(s.one("SELECT id, kind, url, content_type, position FROM media WHERE id = ?", {media_id}));
    send_json(res, 200,
              Json{{"id", done->text("id")},
                   {"kind", done->text("kind")},
                   {"url", media_address(ctx, done->text("url"), mg->game.status == "released")},
                   {"content_type", done->text("content_type")},
                   {"position", done->integer("position")}});
  }));

  // The row is deleted first, and the file only after commit; the storage route's in-transaction
  // check then places no file for the deleted id.
  api.Delete(R"(/v1/workshop/games/([^/]+)/media/([^/]+))", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    const std::string media_id = req.matches[2];
    {
      auto s = must_begin(ctx);
      auto mg = media_game(s, *caller, req.matches[1], true, res);
      if (!mg) return;
      // The delete is scoped to the game in the path, and zero affected rows means the media is
      // unknown for this game.
      if (must(s.run("DELETE FROM media WHERE id = ? AND game_id = ?", {media_id, mg->game.id})) == 0) {
        return send_error(res, 404, "not_found", "no such media");
      }
      must_commit(s);
    }
    std::error_code ec;
    // A file that is already gone or was never uploaded is ignored through the error code, and the
    // reply is 204 either way.
    std::filesystem::remove(media_file(ctx, media_id), ec);
    send_no_content(res);
  }));

  // Records one signature of the current charter by the caller for this game, via the web.
  api.Post(R"(/v1/workshop/games/([^/]+)/charter)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto call = caller_with_body(ctx, req, res);
    if (!call) return;
    auto& [caller, body] = *call;
    BodyReader r(body);
    auto version = r.text("version", 1, 40, true);
    if (refuse_invalid(r, res)) return;
    auto commitments = body.find("commitments");
    // All seven commitments must be present and all true; 6 entries, 8 entries, or a false or
    // non-boolean entry fail alike.
    bool all = commitments != body.end() && commitments->is_array() && commitments->size() == 7;
    if (all) {
      for (const auto& c : *commitments) all = all && c.is_boolean() && c.get<bool>();
    }
    if (!all) return send_error(res, 422, "charter_incomplete", "Sign every commitment to continue.");
    // An old version string is refused with 422 and a message asking the caller to read and sign
    // again.
    if (*version != kCharterVersion) {
      return send_error(res, 422, "charter_incomplete",
                        "The charter changed. Read the current version and sign it again.");
    }
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = must_begin(ctx);
    auto mg = member_game(s, caller, req.matches[1], res);
    if (!mg) return;
    if (!publishes(mg->role)) return send_error(res, 403, "forbidden", "only the owner or a developer signs the charter");
    // Each signing adds a new row with its own id, so signing the charter again records another
    // acceptance.
    must(s.run("INSERT INTO charter_acceptances (id, game_id, user_id, version, via, accepted_at) VALUES (?, ?, ?, ?, 'web', ?)",
               {base::new_uuid_v4(), mg->game.id, caller.user_id, *version, now}));
    must(record_event(s, "charter.accepted", caller.user_id, mg->game.id, Json{{"charter_version", *version}}, now));
    must_commit(s);
    send_no_content(res);
  }));

  // Submitting moves a draft or changes_requested game to submitted and opens a new submission
  // that snapshots the Recipe and the stable build.
  api.Post(R"(/v1/workshop/games/([^/]+)/submit)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = must_begin(ctx);
    auto mg = member_game(s, *caller, req.matches[1], res);
    if (!mg) return;
    const GameRow& g = mg->game;
    if (!publishes(mg->role)) return send_error(res, 403, "forbidden", "only the owner or a developer submits");
    // This early check gives the clear message; the conditional UPDATE below enforces the same
    // rule against concurrent submissions.
    if (g.status != "draft" && g.status != "changes_requested") {
      return send_error(res, 409, "conflict", "only a draft or a game with requested changes is submitted");
    }
    // The checklist comes from workshop_json, and every item in it must be true before submission
    // is allowed.
    const Json record = workshop_json(ctx, s, g);
    for (const auto& [item, done] : record["checklist"].items()) {
      if (!done.get<bool>()) {
        return send_error(res, 422, "checklist_incomplete", "Finish the checklist before you submit.");
      }
    }
    // Any earlier submission, open or closed, marks this one as a resubmission in the event.
    const bool again = must(s.one("SELECT 1 FROM submissions WHERE game_id = ?", {g.id})).has_value();
    // When stable builds exist for several platforms, the first platform in sort order supplies
    // the build; a game without one submits with a null build.
    auto build = must(s.one("SELECT build_id FROM channels WHERE game_id = ? AND channel = 'stable' ORDER BY platform",
                            {g.id}));
    const std::string id = base::new_uuid_v4();
    // Earlier open submissions are closed at the same instant the new one opens, so at most one
    // submission per game is left open here.
    must(s.run("UPDATE submissions SET closed_at = ? WHERE game_id = ? AND closed_at IS NULL", {now, g.id}));
    must(s.run("INSERT INTO submissions (id, game_id, submitted_by, submitted_at, recipe_snapshot, build_id) "
               "VALUES (?, ?, ?, ?, ?, ?)",
               {id, g.id, caller->user_id, now, g.recipe.dump(), build ? Value(build->text("build_id")) : Value(nullptr)}));
    // Only a game in one of the two open states moves: a concurrent
    // submission finds it submitted and changes nothing.
    if (must(s.run("UPDATE games SET status = 'submitted' WHERE id = ? AND status IN ('draft', 'changes_requested')",
                   {g.id})) == 0) {
      return send_error(res, 409, "conflict", "the game was submitted meanwhile");
    }
    must(record_event(s, "submission.created", caller->user_id, g.id,
                      Json{{"submission_id", id}, {"is_resubmission", again}}, now));
    must_commit(s);
    send_json(res, 200, workshop_json(ctx, s, *must(load_game(s, g.id))));
  }));

  // Lists every token of the game, revoked and expired ones included, newest first; the secret
  // itself is never returned.
  api.Get(R"(/v1/games/([^/]+)/publish-tokens)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    auto s = ctx.db->session();
    auto mg = member_game(s, *caller, req.matches[1], res);
    if (!mg) return;
    if (!publishes(mg->role)) return send_error(res, 403, "forbidden", "only the owner or a developer sees publish tokens");
    Json items = Json::array();
    for (const Row& r : must(s.query("SELECT id, name, channel, prefix, created_at, expires_at, revoked_at, last_used_at "
                                     "FROM publish_tokens WHERE game_id = ? ORDER BY created_at DESC, id",
                                     {mg->game.id}))) {
      items.push_back(token_json(r));
    }
    send_json(res, 200, Json{{"items", std::move(items)}});
  }));

  // Issues a beta or demo token that expires after 1 to 90 days.
  api.Post(R"(/v1/games/([^/]+)/publish-tokens)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto call = caller_with_body(ctx, req, res);
    if (!call) return;
    auto& [caller, body] = *call;
    BodyReader r(body);
    auto name = r.text("name", 1, 80, true, true);
    auto channel = r.one_of("channel", {"beta", "demo"}, true);
    auto days = r.integer("expires_in_days", 1, 90, true);
    if (refuse_invalid(r, res)) return;
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = must_begin(ctx);
    auto mg = member_game(s, caller, req.matches[1], res);
    if (!mg) return;
    if (!publishes(mg->role)) return send_error(res, 403, "forbidden", "only the owner or a developer makes publish tokens");
    // A token publishes: a studio that may not publish gets none.
    if (!may_publish(s, caller, mg->game.id, res)) return;
    // The token is shown once; the service keeps its digest and its start.
    const std::string token = "vxp_" + random_code(32) + random_code(8);
    const std::string id = base::new_uuid_v4();
    // Only the first 12 characters, "vxp_" and 8 random characters, are stored for display, along
    // with the SHA-256 digest of the whole token.
    must(s.run("INSERT INTO publish_tokens (id, game_id, name, channel, prefix, token_hash, created_by, created_at, "
               "expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {id, mg->game.id, *name, *channel, token.substr(0, 12), sha256_hex(token), caller.user_id, now,
                now + *days * 86400}));
    must_commit(s);
    // This 201 response is the only place the full token appears.
    send_json(res, 201, Json{{"id", id}, {"token", token}});
  }));

  // The token's game is looked up first so that membership and role are checked against it; an
  // unknown token gives 404.
  api.Delete(R"(/v1/publish-tokens/([^/]+))", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    const std::string id = req.matches[1];
    auto s = must_begin(ctx);
    auto token = must(s.one("SELECT game_id FROM publish_tokens WHERE id = ?", {id}));
    if (!token) return send_error(res, 404, "not_found", "no such publish token");
    auto mg = member_game(s, *caller, token->text("game_id"), res);
    if (!mg) return;
    if (!publishes(mg->role)) return send_error(res, 403, "forbidden", "only the owner or a developer revokes tokens");
    // Only an unrevoked token is stamped, so revoking twice keeps the first revocation time and
    // still answers 204.
    must(s.run("UPDATE publish_tokens SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL",
               {static_cast<std::int64_t>(ctx.now()), id}));
    must_commit(s);
    send_no_content(res);
  }));
}

}  // namespace velmarix::local_service
