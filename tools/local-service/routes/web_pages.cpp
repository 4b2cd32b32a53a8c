// The web host's pages that the client opens in the browser: a studio's and
// a game's public page, a campaign's short link, and the pages of the event
// log and of the staff's queues. The production host's pages do much more;
// these say what the local stack holds, so that a developer who follows a
// link from the client lands on a page and not on an error.
#include "local-service/http.hpp"
#include "local-service/routes/routes.hpp"
#include "local-service/web_page.hpp"

namespace velmarix::local_service {
namespace {

// What the public may see of a game: the store shows released games only.
constexpr std::string_view kPublicGame = "games.status = 'released'";

// Builds an anchor whose address and text both go through escape_html, so slugs and titles taken
// from the database are never spliced into the markup unprocessed.
std::string link(std::string_view href, std::string_view text) {
  return "<a href=\"" + escape_html(href) + "\">" + escape_html(text) + "</a>";
}

// Every page lookup that finds nothing ends here: a 404 plain page titled "No such " plus `what`
// (for example "No such studio"), with a link back to the front page.
void not_found(httplib::Response& res, std::string_view what) {
  send_plain_page(res, 404, std::string("No such ") + std::string(what),
                  "<p>Nothing on this local stack answers to this address.</p><p>" + link("/", "Front page") + "</p>");
}

}  // namespace

void add_web_page_routes(HttpServer& web, const ServiceContext& ctx) {
  // The pattern admits only lowercase letters, digits and "-", 1 to 64 of them; any other address
  // never reaches this handler or the database.
  web.Get(R"(/studio/([a-z0-9-]{1,64}))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const std::string slug = req.matches[1];
    auto s = ctx.db->session();
    auto studio = s.one("SELECT id, name, tagline, about FROM studios WHERE slug = ?", {slug});
    if (!studio) return send_internal(res, studio.error());
    if (!*studio) return not_found(res, "studio");
    std::string inner;
    // Tagline and about are optional columns; a missing one adds no paragraph rather than an empty
    // one.
    if (auto tagline = (*studio)->optional_text("tagline")) {
      inner += "<p><strong>" + escape_html(*tagline) + "</strong></p>";
    }
    if (auto about = (*studio)->optional_text("about")) {
      inner += "<p style=\"white-space:pre-line\">" + escape_html(*about) + "</p>";
    }
    // Only released games are listed, by title; a studio whose games are all unreleased still gets
    // its page, showing "No released game yet."
    auto games = s.query("SELECT slug, title FROM games WHERE studio_id = ? AND " + std::string(kPublicGame) +
                             " ORDER BY title",
                         {(*studio)->text("id")});
    if (!games) return send_internal(res, games.error());
    inner += "<h2>Games</h2>";
    if (games->empty()) inner += "<p>No released game yet.</p>";
    for (const Row& g : *games) inner += "<p>" + link("/g/" + g.text("slug"), g.text("title")) + "</p>";
    send_plain_page(res, 200, (*studio)->text("name"), inner);
  });

  // A game that is not released answers 404 exactly like one that does not exist, so the page
  // reveals nothing about unreleased games.
  web.Get(R"(/g/([a-z0-9-]{1,80}))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const std::string slug = req.matches[1];
    auto s = ctx.db->session();
    // The inner join also makes a game whose studio row is missing answer as not found.
    auto game = s.one("SELECT games.title, games.short_description, studios.slug AS studio_slug, "
                      "studios.name AS studio_name FROM games "
                      "JOIN studios ON studios.id = games.studio_id WHERE games.slug = ? AND " +
                          std::string(kPublicGame),
                      {slug});
    if (!game) return send_internal(res, game.error());
    if (!*game) return not_found(res, "game");
    const Row& g = **game;
    send_plain_page(res, 200, g.text("title"),
                    "<p>" + escape_html(g.text("short_description")) + "</p><p>By " +
                        link("/studio/" + g.text("studio_slug"), g.text("studio_name")) +
                        "</p><p>Install it from the Velmarix client.</p>");
  });

  // A campaign code resolves through its campaign to the game; a code that is unknown, or whose
  // game is not released, gives "No such link".
  web.Get(R"(/c/([A-Za-z0-9_-]{1,32}))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const std::string code = req.matches[1];
    auto s = ctx.db->session();
    auto target = s.one("SELECT games.slug, games.title FROM campaign_links "
                        "JOIN campaigns ON campaigns.id = campaign_links.campaign_id "
                        "JOIN games ON games.id = campaigns.game_id WHERE campaign_links.code = ? AND " +
                            std::string(kPublicGame),
                        {code});
    if (!target) return send_internal(res, target.error());
    if (!*target) return not_found(res, "link");
    // Rather than redirecting, the page links to the game's own page at /g/<slug>, which applies
    // the same released-only rule.
    send_plain_page(res, 200, (*target)->text("title"),
                    "<p>A tracked link of this game. " + link("/g/" + (*target)->text("slug"), "Open its page") + ".</p>");
  });

  web.Get("/events", [](const httplib::Request&, httplib::Response& res) {
    send_plain_page(res, 200, "Usage events",
                    "<p>The usage events this local stack received are listed in the client, under Curation, "
                    "Events.</p>");
  });

  // The same static handler is registered once for each of the two queue paths; neither reads the
  // database.
  for (const char* path : {"/admin/publish-requests", "/admin/pro-requests"}) {
    web.Get(path, [](const httplib::Request&, httplib::Response& res) {
      send_plain_page(res, 200, "Access requests",
                      "<p>On this local stack, staff decide access requests in the client, under Administration. "
                      "The password that confirms a decision is the local staff password.</p>");
    });
  }
}

}  // namespace velmarix::local_service
