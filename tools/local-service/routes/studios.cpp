// Studios (opening one, its public page, following it, its profile and its
// request to publish), professional-access requests of an account, and the
// attribution of campaign visits.
#include <algorithm>
#include <regex>

#include "base/uuid.hpp"
#include "local-service/account_records.hpp"
#include "local-service/api_events.hpp"
#include "local-service/game_records.hpp"
#include "local-service/routes/routes.hpp"
#include "local-service/slugs.hpp"
#include "local-service/studio_links.hpp"

namespace velmarix::local_service {
namespace {

// Accepts runs of lowercase letters and digits joined by single hyphens, with no hyphen at either
// end and at most 64 characters. For example "my-studio-2" passes, while "my--studio", "-a" and
// "My" fail. The length test runs first, so the regex never sees longer text.
bool is_slug(std::string_view text) {
  static const std::regex form("[a-z0-9]+(-[a-z0-9]+)*");
  return text.size() <= 64 && std::regex_match(text.begin(), text.end(), form);
}

// Falls back to "studio" when the derived slug is shorter than 2 characters. This matches the
// 2-character minimum that POST /v1/studios puts on a slug the caller gives. For example, a name
// whose slug comes out as "a" becomes "studio".
std::string slug_from_name(std::string_view name) {
  std::string out = slug_from(name);
  return out.size() < 2 ? "studio" : out;
}

// Creating a studio is refused once the caller already has this many rows with the owner role.
// With 3, a fourth studio is refused.
constexpr std::int64_t kMaxOwnedStudios = 3;

// Nullable columns are held as Json, so a SQL NULL reaches the responses as JSON null. links and
// videos hold parsed arrays.
struct StudioRow {
  std::string id, slug, name, kind, publish_access;
  Json tagline, about, links, videos;
  std::int64_t created_at = 0;
  Json requested_at, decided_at, reason;
  std::string identity_status;
};

// The column name is concatenated into the SQL, so callers pass a fixed name ("id" or "slug"),
// while the value is bound as a parameter. Returns none when no row matches.
std::optional<StudioRow> load_studio(Session& s, std::string_view column, const std::string& value) {
  auto row = must(s.one("SELECT id, slug, name, kind, publish_access, tagline, about, links, videos, created_at, "
                        "access_requested_at, access_decided_at, access_reason, identity_status FROM studios WHERE " +
                            std::string(column) + " = ?",
                        {value}));
  if (!row) return std::nullopt;
  const Row& r = *row;
  StudioRow st;
  st.id = r.text("id");
  st.slug = r.text("slug");
  st.name = r.text("name");
  st.kind = r.text("kind");
  st.publish_access = r.text("publish_access");
  st.tagline = r.is_null("tagline") ? Json() : Json(r.text("tagline"));
  st.about = r.is_null("about") ? Json() : Json(r.text("about"));
  // links and videos are stored as JSON text and parsed here, with an empty array passed to
  // stored_json as the fallback.
  st.links = stored_json(r.text("links"), Json::array());
  st.videos = stored_json(r.text("videos"), Json::array());
  st.created_at = r.integer("created_at");
  st.requested_at = time_json(r, "access_requested_at");
  st.decided_at = time_json(r, "access_decided_at");
  st.reason = r.is_null("access_reason") ? Json() : Json(r.text("access_reason"));
  st.identity_status = r.text("identity_status");
  return st;
}

// The studio and the caller's role in it (none for an outsider); none with
// 404 sent for an unknown studio.
struct MemberStudio {
  StudioRow studio;
  std::optional<std::string> role;
};

// Sends the 404 itself, so callers only return on none. The role comes from studio_role, and none
// there means the caller is not a member.
std::optional<MemberStudio> member_studio(Session& s, const Caller& caller, const std::string& id,
                                          httplib::Response& res) {
  auto st = load_studio(s, "id", id);
  if (!st) {
    send_error(res, 404, "not_found", "no such studio");
    return std::nullopt;
  }
  auto role = must(studio_role(s, st->id, caller.user_id));
  return MemberStudio{std::move(*st), std::move(role)};
}

// Uses the same five profile keys that read_profile produces. This lets the PUT route compare the
// stored and new profiles key by key.
Json profile_json(const StudioRow& st) {
  return Json{{"kind", st.kind},   {"tagline", st.tagline}, {"about", st.about}, {"links", st.links},
              {"videos", st.videos}, {"id", st.id},          {"slug", st.slug},   {"name", st.name}};
}

// required is always true, and can_publish is true only when the stored status is exactly
// "approved".
Json publish_access_json(const StudioRow& st) {
  return Json{{"studio_id", st.id},
              {"status", st.publish_access},
              {"requested_at", st.requested_at},
              {"decided_at", st.decided_at},
              {"reason", st.reason},
              {"required", true},
              {"can_publish", st.publish_access == "approved"}};
}

// Reads the profile of a PUT body; none with the refusal sent.
std::optional<Json> read_profile(const nlohmann::json& body, httplib::Response& res) {
  BodyReader r(body);
  auto kind = r.one_of("kind", kStudioKinds, true);
  auto tagline = r.nullable_text("tagline", 140, true);
  auto about = r.nullable_text("about", 2000, true);
  // The scalar fields are refused before links and videos are looked at, so one bad field gives
  // one error.
  if (refuse_invalid(r, res)) return std::nullopt;
  auto links = body.find("links");
  auto videos = body.find("videos");
  // A missing links key, a non-array or more than 8 entries all get the same refusal; videos
  // follow the same rule below with a limit of 6.
  if (links == body.end() || !links->is_array() || links->size() > 8) {
    send_error(res, 400, "validation_failed", "links: at most 8 links");
    return std::nullopt;
  }
  if (videos == body.end() || !videos->is_array() || videos->size() > 6) {
    send_error(res, 400, "validation_failed", "videos: at most 6 videos");
    return std::nullopt;
  }
  Json out_links = Json::array();
  std::vector<std::string> kinds;
  for (const auto& l : *links) {
    if (!l.is_object()) {
      send_error(res, 400, "validation_failed", "links: expected objects");
      return std::nullopt;
    }
    BodyReader lr(l);
    auto k = lr.one_of("kind", kLinkKinds, true);
    auto url = lr.text("url", 1, 255, true);
    if (refuse_invalid(lr, res)) return std::nullopt;
    // The value stored is the one check_studio_link returns, not the raw URL from the body. On
    // failure, its error text is appended to the message.
    auto checked = check_studio_link(*k, *url);
    if (!checked) {
      send_error(res, 400, "validation_failed", "links.url: " + checked.error());
      return std::nullopt;
    }
    kinds.push_back(*k);
    out_links.push_back(Json{{"kind", *k}, {"url", *checked}});
  }
  // The set of kinds is judged only after every link has passed its own checks. kinds keeps the
  // body's order.
  if (!is_valid_link_set(kinds)) {
    send_error(res, 400, "validation_failed", "links: one link per kind, two websites at most");
    return std::nullopt;
  }
  Json out_videos = Json::array();
  // The text check has already fixed the length at 11, so this regex only limits the characters to
  // letters, digits, underscore and hyphen.
  static const std::regex video_id("[A-Za-z0-9_-]{11}");
  for (const auto& v : *videos) {
    if (!v.is_object()) {
      send_error(res, 400, "validation_failed", "videos: expected objects");
      return std::nullopt;
    }
    BodyReader vr(v);
    auto id = vr.text("youtube_id", 11, 11, true);
    auto title = vr.text("title", 1, 100, true, true);
    if (refuse_invalid(vr, res)) return std::nullopt;
    if (!std::regex_match(*id, video_id)) {
      send_error(res, 400, "validation_failed", "videos.youtube_id: expected an 11-character video id");
      return std::nullopt;
    }
    out_videos.push_back(Json{{"youtube_id", *id}, {"title", *title}});
  }
  // An absent or empty tagline or about becomes JSON null, so an empty string is stored as SQL
  // NULL.
  auto text_or_null = [](const std::optional<std::string>& t) { return t && !t->empty() ? Json(*t) : Json(); };
  return Json{{"kind", *kind},
              {"tagline", text_or_null(*tagline)},
              {"about", text_or_null(*about)},
              {"links", std::move(out_links)},
              {"videos", std::move(out_videos)}};
}

}  // namespace

// Every handler captures ctx by reference, so the context must outlive the server's routes.
void add_studio_routes(HttpServer& api, const ServiceContext& ctx) {
  api.Post("/v1/studios", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto call = caller_with_body(ctx, req, res);
    if (!call) return;
    auto& [caller, body] = *call;
    BodyReader r(body);
    auto name = r.text("name", 1, 80, true, true);
    auto slug = r.text("slug", 2, 64, false);
    if (refuse_invalid(r, res)) return;
    // A slug is validated only when the body gives one; otherwise one is derived from the name
    // below.
    if (slug && !is_slug(*slug)) {
      return send_error(res, 400, "validation_failed", "slug: lowercase letters, digits and hyphens");
    }
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = must_begin(ctx);
    std::string chosen;
    if (!slug) {
      // A slug made from the name takes a number when the name is taken.
      chosen = free_slug(s, "studios", slug_from_name(*name));
    } else if (must(s.one("SELECT 1 FROM studios WHERE slug = ?", {*slug}))) {
      return send_error(res, 409, "conflict", "this studio address is taken");
    } else {
      chosen = *slug;
    }
    // The owner count is read inside the same transaction as the inserts below. A refusal here
    // returns before anything is written.
    auto owned = must(s.one("SELECT count(*) AS n FROM studio_members WHERE user_id = ? AND role = 'owner'",
                            {caller.user_id}));
    if (owned && owned->integer("n") >= kMaxOwnedStudios) {
      // The page reads the limit from the details to say it.
      return send_json(res, 409,
                       nlohmann::ordered_json{{"error",
                                               {{"code", "conflict"},
                                                {"message", "an account can own at most " +
                                                                std::to_string(kMaxOwnedStudios) + " studios"},
                                                {"details", {{"limit", kMaxOwnedStudios}}}}}});
    }
    const std::string id = base::new_uuid_v4();
    // A new studio starts with publish_access 'none', kind 'studio' and identity_status
    // 'simulated', and the response repeats these.
    must(s.run("INSERT INTO studios (id, slug, name, publish_access, created_at, kind, identity_status) "
               "VALUES (?, ?, ?, 'none', ?, 'studio', 'simulated')",
               {id, chosen, *name, now}));
    must(s.run("INSERT INTO studio_members (studio_id, user_id, role, since) VALUES (?, ?, 'owner', ?)",
               {id, caller.user_id, now}));
    // Roles are kept as a JSON array in users.roles. "creator" is appended only when absent, so a
    // second studio does not duplicate it.
    auto roles = must(roles_of(s, caller.user_id));
    if (!has_any_role(roles, {"creator"})) {
      roles.push_back("creator");
      must(s.run("UPDATE users SET roles = ? WHERE id = ?", {nlohmann::json(roles).dump(), caller.user_id}));
    }
    // The event is written in the same transaction as the studio and its owner row, so all of them
    // commit together.
    must(record_event(s, "studio.created", caller.user_id, std::nullopt, Json{{"studio_id", id}}, now));
    must_commit(s);
    // The answer is built from local values rather than a re-read, so it echoes the chosen slug,
    // including a numbered one.
    send_json(res, 201,
              Json{{"id", id},
                   {"slug", chosen},
                   {"name", *name},
                   {"role", "owner"},
                   {"identity_status", "simulated"},
                   {"created_at", time_text(now)}});
  }));

  // The public page is looked up by slug, while every other studio route below takes the studio
  // id.
  api.Get(R"(/v1/studios/([^/]+))", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = optional_caller(ctx, req, res);
    // An anonymous caller is allowed. Only a status of 500 or more set by optional_caller stops
    // the handler.
    if (res.status >= 500) return;
    // A plain session without a transaction is used, because this route only reads.
    auto s = ctx.db->session();
    auto st = load_studio(s, "slug", req.matches[1]);
    if (!st) return send_error(res, 404, "not_found", "no studio with this address");
    Json games = Json::array();
    const SummaryIndex index = load_summary_index(s);
    // Only released games are listed, newest release first, with ties ordered by title.
    for (const auto& g : must(load_games(s, "games.studio_id = ? AND games.status = 'released'", {st->id},
                                         "games.released_at DESC, games.title"))) {
      games.push_back(summary_json(ctx, index, g));
    }
    auto followers = must(s.one("SELECT count(*) AS n FROM follows WHERE studio_id = ?", {st->id}));
    // following stays JSON null for an anonymous caller and becomes true or false for a signed-in
    // one.
    Json following;
    if (caller) {
      following = must(s.one("SELECT 1 FROM follows WHERE studio_id = ? AND user_id = ?", {st->id, caller->user_id}))
                      .has_value();
    }
    Json links = Json::array();
    // Each stored link is reduced to kind and url, with "" for a missing key.
    for (const auto& l : st->links) links.push_back(Json{{"kind", l.value("kind", "")}, {"url", l.value("url", "")}});
    send_json(res, 200,
              Json{{"id", st->id},
                   {"slug", st->slug},
                   {"name", st->name},
                   {"kind", st->kind},
                   {"tagline", st->tagline},
                   {"about", st->about},
                   {"links", std::move(links)},
                   {"videos", st->videos},
                   {"games", std::move(games)},
                   {"followers_count", followers ? followers->integer("n") : 0},
                   {"following", following},
                   {"created_at", time_text(st->created_at)}});
  }));

  // Builds both follow handlers: on selects insert or delete. INSERT OR IGNORE makes a repeated
  // follow no error, and deleting an absent follow is no error either. Both answer 204.
  auto follow = [&ctx](bool on) {
    return handled([&ctx, on](const httplib::Request& req, httplib::Response& res) {
      auto caller = require_caller(ctx, req, res);
      if (!caller) return;
      const std::string id = req.matches[1];
      const auto now = static_cast<std::int64_t>(ctx.now());
      auto s = must_begin(ctx);
      // The studio's existence is checked first, so an unknown id gives 404 instead of writing a
      // follow row.
      if (!must(s.one("SELECT 1 FROM studios WHERE id = ?", {id}))) {
        return send_error(res, 404, "not_found", "no such studio");
      }
      if (on) {
        run_recorded(s, "INSERT OR IGNORE INTO follows (studio_id, user_id, created_at) VALUES (?, ?, ?)",
                     {id, caller->user_id, now}, "studio.followed", caller->user_id, std::nullopt,
                     Json{{"studio_id", id}}, now);
      } else {
        run_recorded(s, "DELETE FROM follows WHERE studio_id = ? AND user_id = ?", {id, caller->user_id},
                     "studio.unfollowed", caller->user_id, std::nullopt, Json{{"studio_id", id}}, now);
      }
      must_commit(s);
      send_no_content(res);
    });
  };
  api.Put(R"(/v1/studios/([^/]+)/follow)", follow(true));
  api.Delete(R"(/v1/studios/([^/]+)/follow)", follow(false));

  // What only the studio's members read: its profile and its publish access.
  auto members_read = [&ctx](std::string_view refusal, Json (*answer)(const StudioRow&)) {
    // refusal is a string_view, which fits because each caller passes a string literal.
    return handled([&ctx, refusal, answer](const httplib::Request& req, httplib::Response& res) {
      auto caller = require_caller(ctx, req, res);
      if (!caller) return;
      auto s = ctx.db->session();
      auto ms = member_studio(s, *caller, req.matches[1], res);
      if (!ms) return;
      // Any role passes; only an outsider, whose role is none, gets 403.
      if (!ms->role) return send_error(res, 403, "forbidden", refusal);
      send_json(res, 200, answer(ms->studio));
    });
  };

  api.Get(R"(/v1/studios/([^/]+)/profile)",
          members_read("only the studio's members see its profile here", profile_json));

  // The order of checks matters: the membership and role checks come before body validation. So an
  // outsider gets 404 or 403 even when the body is also invalid.
  api.Put(R"(/v1/studios/([^/]+)/profile)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto call = caller_with_body(ctx, req, res);
    if (!call) return;
    auto& [caller, body] = *call;
    const std::string id = req.matches[1];
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = must_begin(ctx);
    auto ms = member_studio(s, caller, id, res);
    if (!ms) return;
    const auto& role = ms->role;
    // Only the roles owner and marketing may edit; any other member role gets 403.
    if (!role || (*role != "owner" && *role != "marketing")) {
      return send_error(res, 403, "forbidden", "only the owner and marketing edit the studio's page");
    }
    auto profile = read_profile(body, res);
    if (!profile) return;
    Json fields = Json::array();
    const Json before = profile_json(ms->studio);
    // Collects the keys whose JSON value changed. For example, editing only the tagline gives
    // ["tagline"], and an unchanged body gives [], which is still recorded.
    for (const char* key : {"kind", "tagline", "about", "links", "videos"}) {
      if (before[key] != (*profile)[key]) fields.push_back(key);
    }
    // JSON null is written as SQL NULL, and links and videos are stored as dumped JSON text.
    must(s.run("UPDATE studios SET kind = ?, tagline = ?, about = ?, links = ?, videos = ? WHERE id = ?",
               {(*profile)["kind"].get<std::string>(),
                (*profile)["tagline"].is_null() ? Value(nullptr) : Value((*profile)["tagline"].get<std::string>()),
                (*profile)["about"].is_null() ? Value(nullptr) : Value((*profile)["about"].get<std::string>()),
                (*profile)["links"].dump(), (*profile)["videos"].dump(), id}));
    must(record_event(s, "studio.profile_updated", caller.user_id, std::nullopt,
                      Json{{"studio_id", id}, {"fields", fields}}, now));
    must_commit(s);
    // Re-reads the row after commit so the answer shows stored values. The dereference relies on
    // the studio still existing.
    send_json(res, 200, profile_json(*load_studio(s, "id", id)));
  }));

  api.Get(R"(/v1/studios/([^/]+)/publish-access)",
          members_read("only the studio's members see its publish access", publish_access_json));

  api.Post(R"(/v1/studios/([^/]+)/publish-access)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    const std::string id = req.matches[1];
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = must_begin(ctx);
    auto ms = member_studio(s, *caller, id, res);
    if (!ms) return;
    // Comparing an empty optional with "owner" is false, so outsiders get 403 here too.
    if (ms->role != "owner") return send_error(res, 403, "forbidden", "only the studio's owner asks to publish");
    if (ms->studio.publish_access == "approved") return send_error(res, 409, "conflict", "this studio may already publish");
    // A repeated request while the status is "requested" writes nothing and keeps the first
    // request time. Any other status other than "approved" resets the decision fields and restarts
    // the request.
    if (ms->studio.publish_access != "requested") {
      must(s.run("UPDATE studios SET publish_access = 'requested', access_requested_at = ?, access_decided_at = NULL, "
                 "access_reason = NULL WHERE id = ?",
                 {now, id}));
      must(record_event(s, "studio.publish_access_requested", caller->user_id, std::nullopt,
                        Json{{"studio_id", id}}, now));
      must_commit(s);
    }
    // Answers with the reloaded row both when the handler wrote and when it did not.
    send_json(res, 200, publish_access_json(*load_studio(s, "id", id)));
  }));

  api.Post("/v1/pro/access-requests", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto call = caller_with_body(ctx, req, res);
    if (!call) return;
    auto& [caller, body] = *call;
    BodyReader r(body);
    // kind is limited to "publisher" and "investor".
    auto kind = r.one_of("kind", {"publisher", "investor"}, true);
    auto organization = r.text("organization", 1, 120, true, true);
    auto website = r.text("website", 1, 255, false);
    auto message = r.text("message", 0, 2000, false, true);
    if (refuse_invalid(r, res)) return;
    // Only the scheme prefix is checked; the rest of the address is not validated here.
    if (website && !(website->starts_with("http://") || website->starts_with("https://"))) {
      return send_error(res, 400, "validation_failed", "website: expected an http or https address");
    }
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = must_begin(ctx);
    // Allows one waiting request per kind per account. For example, a waiting publisher request
    // does not block an investor one.
    if (must(s.one("SELECT 1 FROM pro_requests WHERE user_id = ? AND kind = ? AND status = 'received'",
                   {caller.user_id, *kind}))) {
      return send_error(res, 409, "conflict", "a request of this kind is already waiting for a decision");
    }
    const std::string id = base::new_uuid_v4();
    must(s.run("INSERT INTO pro_requests (id, user_id, kind, status, organization, website, message, created_at) "
               "VALUES (?, ?, ?, 'received', ?, ?, ?, ?)",
               {id, caller.user_id, *kind, *organization, website ? Value(*website) : Value(nullptr),
                message && !message->empty() ? Value(*message) : Value(nullptr), now}));
    must(record_event(s, "pro_access.requested", caller.user_id, std::nullopt,
                      Json{{"request_id", id}, {"kind", *kind}}, now));
    must_commit(s);
    // Re-reads the row after commit so the answer has the same shape as the list route's items.
    auto row = must(s.one("SELECT " + std::string(kProRequestColumns) + " FROM pro_requests WHERE id = ?", {id}));
    send_json(res, 201, pro_request_json(*row));
  }));

  api.Get("/v1/pro/access-requests", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    auto s = ctx.db->session();
    Json items = Json::array();
    // Lists only the caller's own requests, newest first, with ties ordered by id.
    for (const Row& r : must(s.query("SELECT " + std::string(kProRequestColumns) +
                                         " FROM pro_requests WHERE user_id = ? ORDER BY created_at DESC, id",
                                     {caller->user_id}))) {
      items.push_back(pro_request_json(r));
    }
    send_json(res, 200, Json{{"items", std::move(items)}});
  }));

  // No caller is required, so anonymous visitors can record a touch.
  api.Post("/v1/attribution/touches", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req, res);
    if (!body) return;
    BodyReader r(*body);
    auto code = r.text("code", 1, 32, true);
    auto referrer = r.text("referrer_host", 0, 255, false);
    auto ua = r.text("ua_family", 0, 80, false);
    auto touch_id = r.text("touch_id", 36, 36, false);
    if (refuse_invalid(r, res)) return;
    // touch_id must be 36 characters and also pass is_uuid.
    if (touch_id && !is_uuid(*touch_id)) return send_error(res, 400, "validation_failed", "touch_id: expected an id");
    Json click_ids = Json::object();
    // An absent or null click_ids leaves an empty object. Otherwise, each key must be one of the
    // six listed names, with a string value of at most 512 code points; a single bad entry refuses
    // the whole request.
    if (auto it = body->find("click_ids"); it != body->end() && !it->is_null()) {
      static const std::vector<std::string_view> known = {"fbclid", "gclid", "gbraid", "wbraid", "ttclid", "rdt_cid"};
      if (!it->is_object()) return send_error(res, 400, "validation_failed", "click_ids: expected an object");
      for (const auto& [k, v] : it->items()) {
        if (std::find(known.begin(), known.end(), k) == known.end() || !v.is_string() ||
            code_points(v.get<std::string>()) > 512) {
          return send_error(res, 400, "validation_failed", "click_ids." + k + ": not a known click id");
        }
        click_ids[k] = v;
      }
    }
    const auto now = static_cast<std::int64_t>(ctx.now());
    auto s = must_begin(ctx);
    // The code resolves to its link, and through the link's campaign to the campaign's game.
    auto link = must(s.one("SELECT campaign_links.id AS link_id, games.id AS game_id, games.slug AS game_slug "
                           "FROM campaign_links "
                           "JOIN campaigns ON campaigns.id = campaign_links.campaign_id "
                           "JOIN games ON games.id = campaigns.game_id WHERE campaign_links.code = ?",
                           {*code}));
    if (!link) return send_error(res, 404, "not_found", "no campaign link with this code");
    // A touch_id already recorded for this same link is answered with created false and no new
    // row. An unknown id, or one belonging to another link, leads to a new touch with a fresh id
    // instead of the given one.
    if (touch_id) {
      auto known = must(s.one("SELECT link_id FROM touches WHERE id = ?", {*touch_id}));
      if (known && known->text("link_id") == link->text("link_id")) {
        return send_json(res, 200,
                         Json{{"touch_id", *touch_id}, {"game_slug", link->text("game_slug")}, {"created", false}});
      }
    }
    const std::string id = base::new_uuid_v4();
    must(s.run("INSERT INTO touches (id, link_id, game_id, click_ids, referrer_host, ua_family, created_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?)",
               {id, link->text("link_id"), link->text("game_id"), click_ids.dump(), referrer ? Value(*referrer) : Value(nullptr),
                ua ? Value(*ua) : Value(nullptr), now}));
    // The event carries no user, only the game id, plus whether any click id was sent.
    must(record_event(s, "campaign.link_clicked", std::nullopt, link->text("game_id"),
                      Json{{"campaign_link_id", link->text("link_id")}, {"has_click_id", !click_ids.empty()},
                           {"touch_id", id}},
                      now));
    must_commit(s);
    send_json(res, 201, Json{{"touch_id", id}, {"game_slug", link->text("game_slug")}, {"created", true}});
  }));

  // Anyone who has the touch id can set its ads flag; no caller is required.
  api.Post(R"(/v1/attribution/touches/([^/]+)/consent)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req, res);
    if (!body) return;
    BodyReader r(*body);
    auto ads = r.boolean("ads", true);
    if (refuse_invalid(r, res)) return;
    auto s = must_begin(ctx);
    // ads is stored as 1 or 0. A result of 0 from run is answered as an unknown touch, so nothing
    // is committed.
    if (must(s.run("UPDATE touches SET ads = ? WHERE id = ?", {std::int64_t{*ads ? 1 : 0}, std::string(req.matches[1])})) == 0) {
      return send_error(res, 404, "not_found", "no such touch");
    }
    must_commit(s);
    send_no_content(res);
  }));

  // game_id must be exactly 36 characters. require_released_game decides whether the game
  // qualifies, and the handler returns without writing when it does not.
  api.Post("/v1/attribution/claims", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto call = caller_with_body(ctx, req, res);
    if (!call) return;
    auto& [caller, body] = *call;
    BodyReader r(body);
    auto game_id = r.text("game_id", 36, 36, true);
    if (refuse_invalid(r, res)) return;
    auto s = must_begin(ctx);
    if (!require_released_game(s, *game_id, res)) return;
    // The 10-character code is returned to the caller and stored with the caller's id and the
    // game.
    const std::string code = random_code(10);
    must(s.run("INSERT INTO claims (code, user_id, game_id, created_at) VALUES (?, ?, ?, ?)",
               {code, caller.user_id, *game_id, static_cast<std::int64_t>(ctx.now())}));
    must_commit(s);
    send_json(res, 201, Json{{"code", code}});
  }));
}

}  // namespace velmarix::local_service
