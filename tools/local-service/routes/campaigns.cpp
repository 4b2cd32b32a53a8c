// A game's campaigns, their tracked links and imported spend, the funnel
// from click to purchase per link, and the game's play statistics. Figures
// about players are withheld below the cohort threshold, so that no single
// player can be picked out of them.
#include <algorithm>

#include "base/percent_encoding.hpp"
#include "base/uuid.hpp"
#include "local-service/game_records.hpp"
#include "local-service/member_game.hpp"
#include "local-service/routes/routes.hpp"

namespace velmarix::local_service {
namespace {

// The largest figure of one day's spend, impressions or clicks: the sum of
// every day from year 1 to 9999 stays within 64 bits, so no range of days
// overflows the funnel's sums. Rows stored before this bound are read
// capped to it.
constexpr std::int64_t kMaxDayFigure = 1'000'000'000'000;
// The cap in text form, spliced into the funnel's SQL as the second argument of min(), so each
// stored day figure is read as at most 1,000,000,000,000.
const std::string kCappedDay = std::to_string(kMaxDayFigure);

// Player figures (the organic median and the statistics' median and coverage) are filled only when
// at least this many distinct consented players count; below it they stay null.
constexpr std::int64_t kMinCohort = kStatsMinCohort;

// Every member reads a game's campaigns and figures; owner and marketing
// change them.
bool runs_campaigns(const std::string& role) { return role == "owner" || role == "marketing"; }

// SQL NULL becomes JSON null, and any stored text, including an empty one, becomes a JSON string.
Json optional_text(const Row& r, std::string_view column) { return r.is_null(column) ? Json() : Json(r.text(column)); }

// `link` has the columns utm_source, utm_medium and utm_content.
std::string link_url(const ServiceContext& ctx, const std::string& slug, const std::string& code, const Row& link) {
  // The link code goes in as it is; only the three tracking values below are percent-encoded.
  std::string url = ctx.web_base + "/g/" + slug + "?c=" + code;
  for (const char* name : {"utm_source", "utm_medium", "utm_content"}) {
    // A tracking value that is NULL or empty adds no parameter, so a link with none has just the c
    // parameter.
    if (!link.is_null(name) && !link.text(name).empty()) {
      url += "&" + std::string(name) + "=" + base::percent_encode(link.text(name));
    }
  }
  return url;
}

Json campaign_json(const ServiceContext& ctx, Session& s, const Row& c, const std::string& slug) {
  // c: id, name, channel, created_at, archived_at
  Json links = Json::array();
  // Links are ordered by creation time, and by id among links created in the same second, so the
  // list order is stable.
  for (const Row& l : must(s.query("SELECT id, code, label, utm_source, utm_medium, utm_content, created_at "
                                   "FROM campaign_links WHERE campaign_id = ? ORDER BY created_at, id",
                                   {c.text("id")}))) {
    // Each link carries two addresses: the full one with its tracking values and the short /c/ one
    // keyed by the code alone.
    links.push_back(Json{{"id", l.text("id")},
                         {"code", l.text("code")},
                         {"label", l.text("label")},
                         {"utm_source", optional_text(l, "utm_source")},
                         {"utm_medium", optional_text(l, "utm_medium")},
                         {"utm_content", optional_text(l, "utm_content")},
                         {"url", link_url(ctx, slug, l.text("code"), l)},
                         {"short_url", ctx.web_base + "/c/" + l.text("code")},
                         {"created_at", time_text(l.integer("created_at"))}});
  }
  return Json{{"id", c.text("id")},
              {"name", c.text("name")},
              {"channel", c.text("channel")},
              {"created_at", time_text(c.integer("created_at"))},
              {"archived_at", time_json(c, "archived_at")},
              {"links", std::move(links)}};
}

// Builds an empty funnel row that the funnel route then fills in.
Json funnel_row(Json campaign_id, std::string campaign, std::string channel, Json link_id, std::string label) {
  Json row;
  row["campaign_id"] = std::move(campaign_id);
  row["campaign"] = std::move(campaign);
  row["channel"] = std::move(channel);
  row["link_id"] = std::move(link_id);
  row["label"] = std::move(label);
  // Figures imported from ad platforms start null, so a link with no spend rows shows nothing
  // rather than zero.
  for (const char* key : {"impressions", "platform_clicks", "spend_cents"}) row[key] = nullptr;
  for (const char* key : {"clicks", "visitors", "wishlists", "client_download_clicks", "installs", "players", "buyers",
                          "refunders", "gross_cents", "net_cents"}) {
    row[key] = 0;
  }
  // Derived figures start null; of them only the organic row's median_playtime_s is ever filled,
  // by the funnel route.
  for (const char* key : {"median_playtime_s", "d1_retention", "d7_retention", "d30_retention", "cost_per_install_cents",
                          "cost_per_d7_player_cents", "roas_net"}) {
    row[key] = nullptr;
  }
  return row;
}

// A day is four digits of year, two of month and two of day, and exists:
// from 0001-01-01 (the calendar has no year 0) to 9999-12-31.
std::optional<std::int64_t> day_start(const std::string& day) {
  // Exactly ten characters, and not year 0000; parse_time_text is left to reject any other form or
  // day that does not exist.
  if (day.size() != 10 || day.starts_with("0000")) return std::nullopt;
  // The result is the second at which that day starts at midnight UTC.
  return parse_time_text(day + "T00:00:00Z");
}

}  // namespace

void add_campaign_routes(HttpServer& api, const ServiceContext& ctx) {
  api.Get(R"(/v1/workshop/games/([^/]+)/campaigns)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    auto s = ctx.db->session();
    auto mg = member_game(s, *caller, req.matches[1], res);
    if (!mg) return;
    Json items = Json::array();
    for (const Row& c : must(s.query("SELECT id, name, channel, created_at, archived_at FROM campaigns "
                                     "WHERE game_id = ? ORDER BY created_at DESC, id",
                                     {mg->game.id}))) {
      items.push_back(campaign_json(ctx, s, c, mg->game.slug));
    }
    send_json(res, 200, Json{{"items", std::move(items)}});
  }));

  api.Post(R"(/v1/workshop/games/([^/]+)/campaigns)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto call = caller_with_body(ctx, req, res);
    if (!call) return;
    auto& [caller, body] = *call;
    BodyReader r(body);
    auto name = r.text("name", 1, 80, true, true);
    auto channel = r.one_of("channel", kCampaignChannels, true);
    // Invalid bodies are refused before any transaction is begun.
    if (refuse_invalid(r, res)) return;
    auto s = must_begin(ctx);
    // member_game has already answered when it returns empty, for an unknown game or a caller who
    // is not a member.
    auto mg = member_game(s, caller, req.matches[1], res);
    if (!mg) return;
    // Membership is checked first, so a non-member gets member_game's answer and a member without
    // the role gets this 403.
    if (!runs_campaigns(mg->role)) return send_error(res, 403, "forbidden", "only the owner and marketing run campaigns");
    const std::string id = base::new_uuid_v4();
    must(s.run("INSERT INTO campaigns (id, game_id, name, channel, created_at) VALUES (?, ?, ?, ?, ?)",
               {id, mg->game.id, *name, *channel, static_cast<std::int64_t>(ctx.now())}));
    must_commit(s);
    // The row is read back after the commit so the answer has the same shape as one item of the
    // list.
    auto row = must(s.one("SELECT id, name, channel, created_at, archived_at FROM campaigns WHERE id = ?", {id}));
    send_json(res, 201, campaign_json(ctx, s, *row, mg->game.slug));
  }));

  api.Post(R"(/v1/workshop/campaigns/([^/]+)/links)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto call = caller_with_body(ctx, req, res);
    if (!call) return;
    auto& [caller, body] = *call;
    BodyReader r(body);
    auto label = r.text("label", 1, 80, true, true);
    auto source = r.text("utm_source", 0, 80, false);
    auto medium = r.text("utm_medium", 0, 80, false);
    auto content = r.text("utm_content", 0, 80, false);
    if (refuse_invalid(r, res)) return;
    auto s = must_begin(ctx);
    // The campaign is looked up before membership, so an unknown campaign id is a 404 for every
    // caller.
    auto campaign = must(s.one("SELECT game_id FROM campaigns WHERE id = ?", {std::string(req.matches[1])}));
    if (!campaign) return send_error(res, 404, "not_found", "no such campaign");
    auto mg = member_game(s, caller, campaign->text("game_id"), res);
    if (!mg) return;
    if (!runs_campaigns(mg->role)) return send_error(res, 403, "forbidden", "only the owner and marketing run campaigns");
    // An empty tracking value is stored as NULL, so absent and empty values behave the same in
    // stored rows and built addresses.
    auto value = [](const std::optional<std::string>& v) { return v && !v->empty() ? Value(*v) : Value(nullptr); };
    const std::string id = base::new_uuid_v4();
    // Codes are drawn again until no stored link has the code, because the short /c/ address finds
    // a link by its code alone.
    std::string code = random_code(8);
    while (must(s.one("SELECT 1 FROM campaign_links WHERE code = ?", {code}))) code = random_code(8);
    must(s.run("INSERT INTO campaign_links (id, campaign_id, code, label, utm_source, utm_medium, utm_content, created_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
               {id, std::string(req.matches[1]), code, *label, value(source), value(medium), value(content),
                static_cast<std::int64_t>(ctx.now())}));
    must_commit(s);
    auto link = must(s.one("SELECT utm_source, utm_medium, utm_content FROM campaign_links WHERE id = ?", {id}));
    send_json(res, 201,
              Json{{"id", id},
                   {"code", code},
                   {"url", link_url(ctx, mg->game.slug, code, *link)},
                   {"short_url", ctx.web_base + "/c/" + code}});
  }));

  api.Put(R"(/v1/workshop/campaign-links/([^/]+)/spend)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto call = caller_with_body(ctx, req, res);
    if (!call) return;
    auto& [caller, body] = *call;
    BodyReader r(body);
    // The length of exactly 10 only pre-checks the form; day_start below checks that the day
    // exists.
    auto day = r.text("day", 10, 10, true);
    auto spend = r.integer("spend_cents", 0, kMaxDayFigure, true);
    auto impressions = r.integer("impressions", 0, kMaxDayFigure, false);
    auto clicks = r.integer("platform_clicks", 0, kMaxDayFigure, false);
    if (refuse_invalid(r, res)) return;
    // The day's start time is discarded; day_start is called here only to check the day, which is
    // stored as its text.
    if (!day_start(*day)) return send_error(res, 400, "validation_failed", "day: expected YYYY-MM-DD");
    const std::string link_id = req.matches[1];
    auto s = must_begin(ctx);
    auto link = must(s.one("SELECT campaigns.game_id FROM campaign_links JOIN campaigns ON campaigns.id = "
                           "campaign_links.campaign_id WHERE campaign_links.id = ?",
                           {link_id}));
    if (!link) return send_error(res, 404, "not_found", "no such campaign link");
    auto mg = member_game(s, caller, link->text("game_id"), res);
    if (!mg) return;
    if (!runs_campaigns(mg->role)) return send_error(res, 403, "forbidden", "only the owner and marketing run campaigns");
    // One row per link and day: a second PUT for the same day replaces all three figures, and an
    // optional figure left out turns a stored value back to NULL.
    must(s.run("INSERT INTO campaign_spend (link_id, day, spend_cents, impressions, platform_clicks) VALUES (?, ?, ?, ?, ?) "
               "ON CONFLICT (link_id, day) DO UPDATE SET spend_cents = excluded.spend_cents, "
               "impressions = excluded.impressions, platform_clicks = excluded.platform_clicks",
               {link_id, *day, *spend, impressions ? Value(*impressions) : Value(nullptr),
                clicks ? Value(*clicks) : Value(nullptr)}));
    must_commit(s);
    send_no_content(res);
  }));

  api.Get(R"(/v1/workshop/games/([^/]+)/funnel)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    // With no from or to, the time range starts at 0 and ends at a bound no stored time reaches.
    std::int64_t from = 0, to = INT64_MAX / 2;
    // Text bounds for the day column, which holds YYYY-MM-DD text: these sort before and after any
    // valid day, so no spend row is left out.
    std::string from_day = "0000-00-00", to_day = "9999-99-99";
    // get_param_value returns an empty string for a missing parameter, which leaves the open
    // bound.
    if (auto v = req.get_param_value("from"); !v.empty()) {
      auto t = day_start(v);
      if (!t) return send_error(res, 400, "validation_failed", "from: expected YYYY-MM-DD");
      from = *t;
      from_day = v;
    }
    if (auto v = req.get_param_value("to"); !v.empty()) {
      auto t = day_start(v);
      if (!t) return send_error(res, 400, "validation_failed", "to: expected YYYY-MM-DD");
      // to is inclusive: the bound becomes the start of the following day, 86400 seconds later,
      // and the time comparisons use < against it.
      to = *t + 86400;
      to_day = v;
    }
    auto s = ctx.db->session();
    auto mg = member_game(s, *caller, req.matches[1], res);
    if (!mg) return;
    const std::string& game_id = mg->game.id;
    Json rows = Json::array();
    std::int64_t clicks_total = 0, consented_total = 0;
    // Clicks of the studio's own members are not counted.
    for (const Row& l : must(s.query(
             "SELECT campaigns.id AS campaign_id, campaigns.name AS campaign_name, campaigns.channel, "
             "campaign_links.id AS link_id, campaign_links.label, "
             "(SELECT count(*) FROM touches WHERE link_id = campaign_links.id AND created_at >= ? AND created_at < ?) "
             "AS clicks, "
             "(SELECT count(*) FROM touches WHERE link_id = campaign_links.id AND ads = 1 AND created_at >= ? AND "
             "created_at < ?) AS consented_clicks, "
             "(SELECT sum(min(spend_cents, " + kCappedDay + ")) FROM campaign_spend WHERE link_id = campaign_links.id AND "
             "day >= ? AND day <= ?) AS spend_cents, "
             "(SELECT sum(min(impressions, " + kCappedDay + ")) FROM campaign_spend WHERE link_id = campaign_links.id AND "
             "day >= ? AND day <= ?) AS impressions, "
             "(SELECT sum(min(platform_clicks, " + kCappedDay + ")) FROM campaign_spend WHERE link_id = campaign_links.id AND "
             "day >= ? AND day <= ?) AS platform_clicks "
             "FROM campaign_links JOIN campaigns ON campaigns.id = campaign_links.campaign_id "
             "WHERE campaigns.game_id = ? ORDER BY campaigns.created_at, campaign_links.created_at",
             {from, to, from, to, from_day, to_day, from_day, to_day, from_day, to_day, game_id}))) {
      Json row = funnel_row(l.text("campaign_id"), l.text("campaign_name"), l.text("channel"), l.text("link_id"),
                            l.text("label"));
      row["clicks"] = l.integer("clicks");
      // Visitors are reported as the same count as clicks.
      row["visitors"] = l.integer("clicks");
      // A sum over no spend rows is NULL, so these stay null for a link without spend in the
      // range.
      if (!l.is_null("spend_cents")) row["spend_cents"] = l.integer("spend_cents");
      if (!l.is_null("impressions")) row["impressions"] = l.integer("impressions");
      if (!l.is_null("platform_clicks")) row["platform_clicks"] = l.integer("platform_clicks");
      // A link row's net is the negative of its spend; no purchase revenue is added to link rows.
      // For example, spend 2500 gives net -2500.
      row["net_cents"] = -(l.is_null("spend_cents") ? 0 : l.integer("spend_cents"));
      clicks_total += l.integer("clicks");
      consented_total += l.integer("consented_clicks");
      rows.push_back(std::move(row));
    }
    // Players who came without a campaign link.
    auto organic = must(s.one(
        "SELECT (SELECT count(*) FROM installs WHERE game_id = ?1 AND state = 'installed' AND last_seen_at >= ?2 AND "
        "coalesce(installed_at, 0) < ?3) AS installs, "
        "(SELECT count(DISTINCT user_id) FROM play_sessions WHERE game_id = ?1 AND consented = 1 AND started_at >= ?2 "
        "AND started_at < ?3) AS players, "
        "(SELECT count(DISTINCT user_id) FROM purchases WHERE game_id = ?1 AND status = 'paid' AND created_at >= ?2 AND "
        "created_at < ?3) AS buyers, "
        "(SELECT coalesce(sum(gross_cents), 0) FROM purchases WHERE game_id = ?1 AND status = 'paid' AND "
        "created_at >= ?2 AND created_at < ?3) AS gross_cents, "
        "(SELECT coalesce(sum(platform_fee_cents + vat_cents), 0) FROM purchases WHERE game_id = ?1 AND "
        "status = 'paid' AND created_at >= ?2 AND created_at < ?3) AS deducted_cents, "
        "(SELECT count(*) FROM wishlist WHERE game_id = ?1 AND added_at >= ?2 AND added_at < ?3) AS wishlists, "
        "(SELECT count(DISTINCT user_id) FROM purchases WHERE game_id = ?1 AND status = 'refunded' AND "
        "created_at >= ?2 AND created_at < ?3) AS refunders",
        {game_id, from, to}));
    Json organic_row;
    // The organic row is sent only when one of these four counts is above zero; otherwise it stays
    // JSON null.
    if (organic && (organic->integer("installs") + organic->integer("players") + organic->integer("buyers") +
                    organic->integer("wishlists")) > 0) {
      organic_row = funnel_row(nullptr, "", "organic", nullptr, "");
      organic_row["installs"] = organic->integer("installs");
      organic_row["players"] = organic->integer("players");
      organic_row["buyers"] = organic->integer("buyers");
      organic_row["gross_cents"] = organic->integer("gross_cents");
      // Net is gross minus platform fees and VAT; for example, gross 1000 with 300 deducted gives
      // 700.
      organic_row["net_cents"] = organic->integer("gross_cents") - organic->integer("deducted_cents");
      organic_row["wishlists"] = organic->integer("wishlists");
      organic_row["refunders"] = organic->integer("refunders");
      // The cohort check uses the range's distinct consented players, while the median below is
      // over all of the game's ended consented sessions, not only those in the range.
      if (organic->integer("players") >= kMinCohort) {
        // The OFFSET is half the session count, rounded down: with 5 sessions it takes the third
        // shortest, with 4 the third, the upper of the two middle ones.
        auto median = must(s.one(
            "SELECT ended_at - started_at AS d FROM play_sessions WHERE game_id = ? AND consented = 1 AND "
            "ended_at IS NOT NULL ORDER BY d LIMIT 1 OFFSET (SELECT count(*) FROM play_sessions WHERE game_id = ? AND "
            "consented = 1 AND ended_at IS NOT NULL) / 2",
            {game_id, game_id}));
        if (median) organic_row["median_playtime_s"] = median->integer("d");
      }
    }
    // sample_data is true when any of the game's campaigns is marked as sample.
    auto sample = must(s.one("SELECT 1 FROM campaigns WHERE game_id = ? AND sample = 1", {game_id}));
    Json out;
    out["rows"] = std::move(rows);
    // Coverage is the share of clicks made with ads consent, for example 40 of 50 gives 0.8; with
    // no clicks it is null rather than a division by zero.
    out["coverage"] = Json{{"clicks", clicks_total},
                           {"clicks_with_consent", consented_total},
                           {"coverage", clicks_total > 0 ? Json(static_cast<double>(consented_total) / clicks_total) : Json()}};
    out["organic"] = std::move(organic_row);
    out["min_cohort"] = kMinCohort;
    out["sample_data"] = sample.has_value();
    send_json(res, 200, out);
  }));

  api.Get(R"(/v1/workshop/games/([^/]+)/stats)", handled([&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    auto s = ctx.db->session();
    auto mg = member_game(s, *caller, req.matches[1], res);
    if (!mg) return;
    const std::string& id = mg->game.id;
    // Unlike the funnel, these counts have no time range and cover all of the game's rows.
    auto row = must(s.one(
        "SELECT (SELECT count(*) FROM installs WHERE game_id = ?1 AND state = 'installed') AS installs, "
        "(SELECT count(*) FROM play_sessions WHERE game_id = ?1 AND consented = 1) AS consented_sessions, "
        "(SELECT count(DISTINCT user_id) FROM play_sessions WHERE game_id = ?1 AND consented = 1) AS players, "
        "(SELECT count(*) FROM play_sessions WHERE game_id = ?1) AS sessions, "
        "(SELECT count(*) FROM play_sessions JOIN users ON users.id = play_sessions.user_id WHERE game_id = ?1 AND "
        "users.seed = 1) AS seeded_sessions",
        {id}));
    const std::int64_t players = row->integer("players");
    Json median, coverage;
    if (players >= kMinCohort) {
      // The median of the players' total playtime.
      auto totals = must(s.query("SELECT sum(coalesce(ended_at, last_seen_at) - started_at) AS t FROM play_sessions "
                                 "WHERE game_id = ? AND consented = 1 GROUP BY user_id ORDER BY t",
                                 {id}));
      if (!totals.empty()) {
        const std::size_t n = totals.size();
        // Odd count: the middle total. Even count: the mean of the two middle totals as a double,
        // for example totals 10, 20, 30, 50 give 25.0.
        median = n % 2 == 1 ? Json(totals[n / 2].integer("t"))
                            : Json((totals[n / 2 - 1].integer("t") + totals[n / 2].integer("t")) / 2.0);
      }
      // The share of sessions played with consent; computed only above the cohort threshold, so it
      // is null below it.
      coverage = row->integer("sessions") > 0
                     ? Json(static_cast<double>(row->integer("consented_sessions")) / row->integer("sessions"))
                     : Json();
    }
    // The sessions figure counts consented sessions only; sample_data is true when any session
    // belongs to a seeded user.
    send_json(res, 200,
              Json{{"installs", row->integer("installs")},
                   {"sessions", row->integer("consented_sessions")},
                   {"players", players},
                   {"median_playtime_seconds", median},
                   {"consent_coverage", coverage},
                   {"min_cohort", kMinCohort},
                   {"sample_data", row->integer("seeded_sessions") > 0}});
  }));
}

}  // namespace velmarix::local_service
