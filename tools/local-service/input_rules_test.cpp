// Input rules the page enforces and the service holds too, for a client that
// sends what the page would not: texts of spaces alone, a name's length in
// characters, the studios an account may own, and an image's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "local-service/testing/database_rows.hpp"
#include "local-service/testing/service_fixture.hpp"
#include "local-service/web_request.hpp"

namespace velmarix::local_service {
namespace {

using testing::describe;
using testing::ServiceFixture;

// Reduces a result to "accepted" or its described error, so one EXPECT_EQ checks both success and
// the exact refusal text.
std::string outcome(const content::Result<nlohmann::json>& r) { return r ? "accepted" : describe(r.error()); }

TEST(InputRulesTest, game_texts_of_spaces_alone_are_refused) {
  ServiceFixture f;
  auto creator = f.signed_in(kCreatorEmail);
  auto me = service::get_me(*creator);
  ASSERT_TRUE(me);
  // A valid game body in the creator's first studio; each case below overrides one key in a copy
  // of it.
  const nlohmann::json game = {{"studio_id", me->studios.front().id},
                               {"title", "Night Ferry"},
                               {"short_description", "Cross the bay before dawn."},
                               {"genre", "Adventure"},
                               {"session_minutes", 20},
                               {"modes", {"solo"}},
                               {"price_cents", 0},
                               {"currency", "EUR"},
                               {"content_rating", {{"descriptors", nlohmann::json::array()}}}};
  struct Case {
    const char* key;
    nlohmann::json value;
    std::string refusal;
  };
  // The text after this prefix names the field and its bound, and every case in this test is
  // refused with it.
  const std::string prefix = "#12 server refused the request (400 validation_failed): ";
  // Created once so the PATCH cases have an id; each blank must be refused both on create and on
  // update.
  auto created = service::request_json(*creator, "POST", "/v1/workshop/games", game);
  ASSERT_TRUE(created) << describe(created.error());
  // What the page calls blank: spaces of every kind, and characters that
  // show nothing (joiners, marks without a letter, fillers, direction marks),
  // alone or mixed.
  for (const std::string blank : {"   ", " \t ", "\u00a0\u00a0", "\u3000", "\u2003\u2003", "\u200b", "\ufeff",
                                  " \u200b\u00a0\ufeff\u3000\u2003\n", "\u0301", "\u200d\u200c", "\u2060", "\u3164",
                                  "\u2800", "\u00ad", "\u180e", "\u200e\u200f", " \u0301\u200d "}) {
    // Dumping through JSON shows invisible characters as escapes in a failure message.
    SCOPED_TRACE(nlohmann::json(blank).dump());
    // For content_rating the blank is one descriptor beside a valid one, so a single blank entry
    // must refuse the whole list.
    const Case cases[] = {
        {"title", blank, prefix + "title: 1 to 80 characters"},
        {"short_description", blank, prefix + "short_description: 1 to 160 characters"},
        {"genre", blank, prefix + "genre: 1 to 40 characters"},
        {"content_rating",
         {{"descriptors", {"Mild peril", blank}}},
         prefix + "content_rating: at most 12 descriptors of 1 to 40 characters and a note"},
    };
    for (const auto& c : cases) {
      nlohmann::json body = game;
      // Only the key under test changes and the rest of the body stays valid, so the refusal can
      // come from that key alone.
      body[c.key] = c.value;
      EXPECT_EQ(outcome(service::request_json(*creator, "POST", "/v1/workshop/games", body)), c.refusal) << c.key;
      // The PATCH sends the key alone, so a blank is refused on update even without the other
      // fields.
      EXPECT_EQ(outcome(service::request_json(*creator, "PATCH",
                                              "/v1/workshop/games/" + (*created)["id"].get<std::string>(),
                                              nlohmann::json{{c.key, c.value}})),
                c.refusal)
          << c.key;
    }
    // Studio names and display names follow the same blank rule outside the game routes.
    EXPECT_EQ(outcome(service::request_json(*creator, "POST", "/v1/studios", nlohmann::json{{"name", blank}})),
              prefix + "name: 1 to 80 characters");
    EXPECT_EQ(outcome(service::request_json(*creator, "PATCH", "/v1/me", nlohmann::json{{"display_name", blank}})),
              prefix + "display_name: 1 to 40 characters");
  }
  // Blank characters around a text are cut, and only there.
  auto renamed = service::request_json(*creator, "PATCH", "/v1/workshop/games/" + (*created)["id"].get<std::string>(),
                                       nlohmann::json{{"title", "\u200b\u3000Night\u00a0Ferry\ufeff "}});
  ASSERT_TRUE(renamed) << describe(renamed.error());
  // The no-break space between the words survives, while the invisible and ideographic characters
  // at both ends and the trailing space are cut.
  EXPECT_EQ((*renamed)["title"], "Night\u00a0Ferry");
}

TEST(InputRulesTest, campaign_link_token_recipe_and_report_texts_of_blanks_alone_are_refused) {
  ServiceFixture f;
  auto creator = f.signed_in(kCreatorEmail);
  auto player = f.signed_in(kPlayerEmail);
  const std::string game = testing::seeded_game_id(f, "lantern-drift");
  const std::string draft = testing::seeded_game_id(f, "hollow-signal");  // its Recipe may change
  // The seeded game's campaign, read straight from the database, gives the link case a parent to
  // post under.
  const std::string campaign =
      testing::database_rows(f.root() / "data" / "velmarix.db", "SELECT id FROM campaigns WHERE game_id = ?", {game})
          .at(0)
          .at(0);
  const std::string prefix = "#12 server refused the request (400 validation_failed): ";
  // Builds a recipe with one entry whose human_part is the text under test.
  auto recipe = [](const std::string& human) {
    return nlohmann::json{
        {"entries", {{{"domain", "code"}, {"level", "human"}, {"human_part", human}, {"tool_name", "Loom"}}}}};
  };
  struct Case {
    const char* name;
    std::function<content::Result<nlohmann::json>(const std::string&)> send;
    std::string refusal;
    std::string stored;  // the text a padded value is kept as
  };
  // Each case sends the text through its own route. The report case has no stored query, because
  // its text is not checked in the database.
  const Case cases[] =
      {
          {"campaign name",
           [&](const std::string& text) {
    return service::request_json(*creator, "POST", "/v1/workshop/games/" + game + "/campaigns",
                                 nlohmann::json{{"name", text}, {"channel", "other"}});
           },
           prefix + "name: 1 to 80 characters", "SELECT name FROM campaigns WHERE name LIKE '%Spring'"},
          {"link label",
           [&](const std::string& text) {
    return service::request_json(*creator, "POST", "/v1/workshop/campaigns/" + campaign + "/links",
                                 nlohmann::json{{"label", text}});
           },
           prefix + "label: 1 to 80 characters", "SELECT label FROM campaign_links WHERE label LIKE '%Spring'"},
             {"token name",
              [&](const std::string& text) {
    return service::request_json(*creator, "POST", "/v1/games/" + game + "/publish-tokens",
                                 nlohmann::json{{"name", text}, {"channel", "beta"}, {"expires_in_days", 30}});
              },
              prefix + "name: 1 to 80 characters", "SELECT name FROM publish_tokens WHERE name LIKE '%Spring'"},
      {"recipe's human part",
       [&](const std::string& text) {
    return service::request_json(*creator, "PUT", "/v1/workshop/games/" + draft + "/recipe", recipe(text));
       },
       prefix + "human_part: 1 to 280 characters",
       "SELECT json_extract(recipe, '$.entries[0].human_part') FROM games WHERE slug = 'hollow-signal'"},
      {"report",
       [&](const std::string& text) {
    return service::request_json(*player, "POST", "/v1/reports",
                                 nlohmann::json{{"game_id", game}, {"reason", "other"}, {"text", text}});
       },
       prefix + "text: required", ""},
      };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ASCII spaces alone, one invisible character alone, and several invisible characters mixed.
    for (const std::string blank : {"   ", "\u200d", "\u0301\u3164\u2800"}) {
      EXPECT_EQ(outcome(c.send(blank)), c.refusal) << nlohmann::json(blank).dump();
    }
    // The padded value is accepted. The query checks that it was stored as "Spring" alone, with
    // both the space and the ideographic space cut.
    EXPECT_EQ(outcome(c.send(" \u3000Spring ")), "accepted");
    // An empty stored query skips the database check.
    if (!c.stored.empty()) {
      EXPECT_EQ(testing::database_rows(f.root() / "data" / "velmarix.db", c.stored),
                (std::vector<std::vector<std::string>>{{"Spring"}}));
    }
  }
}

TEST(InputRulesTest, only_what_the_page_calls_blank_is_cut_and_only_at_the_ends) {
  // The edges of the set (U+0085 and U+200C are not blank) and bytes that are
  // not UTF-8, which a query parameter may carry: they stop the cut.
  const std::pair<std::string, std::string> cases[] = {
      {"\t\n\v\f\r x \u00a0\u1680\u2000\u200a\u200b", "x"},
      {"\u2028\u2029\u202f\u205f\u3000\ufeffx\ufeff", "x"},
      {"\u0085x\u0085", "\u0085x\u0085"},
      {"\u200cx\u200c", "\u200cx\u200c"},
      {"\x1f x \x1f", "\x1f x \x1f"},
      {" \xa0x\xe2\x80 ", "\xa0x\xe2\x80"},
      {" \xc2 \u3000", "\xc2"},
      {"a \u00a0 b", "a \u00a0 b"},
      {"\u3000 \u200b", ""},
  };
  // The last case is blank throughout and trims to empty; the case with spaces inside keeps all of
  // them, because only the ends are cut.
  for (const auto& [text, trimmed] : cases) {
    // error_handler_t::replace lets the message print bytes that are not UTF-8 instead of
    // throwing.
    EXPECT_EQ(trim_spaces(text), trimmed)
        << nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

// The page trims by the same table (testdata/blank_text).
TEST(InputRulesTest, a_text_in_which_nothing_shows_trims_to_nothing) {
  // Each entry gives a text, its expected trimmed form, and a "what" label that is printed on
  // failure.
  std::ifstream in(std::filesystem::path(VELMARIX_TESTDATA_DIR) / "blank_text" / "cases.json");
  ASSERT_TRUE(in);
  const auto table = nlohmann::json::parse(in);
  // Stops an empty table from passing with no checks.
  ASSERT_FALSE(table.at("cases").empty());
  for (const auto& c : table.at("cases")) {
    EXPECT_EQ(trim_spaces(c.at("text").get<std::string>()), c.at("trimmed").get<std::string>()) << c.at("what");
  }
}

TEST(InputRulesTest, a_display_name_is_limited_in_characters_not_bytes) {
  ServiceFixture f;
  auto player = f.signed_in(kPlayerEmail);
  auto repeat = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "\xc3\xa9";  // é, two bytes
    return out;
  };
  // 21 copies are 42 bytes but 21 characters, so a limit of 40 counted in bytes would wrongly
  // refuse them.
  EXPECT_EQ(outcome(service::request_json(*player, "PATCH", "/v1/me", nlohmann::json{{"display_name", repeat(21)}})),
            "accepted");
  // 40 characters, 80 bytes, is exactly at the limit.
  EXPECT_EQ(outcome(service::request_json(*player, "PATCH", "/v1/me", nlohmann::json{{"display_name", repeat(40)}})),
            "accepted");
  // 41 characters is one past the limit, and the refusal names characters.
  EXPECT_EQ(outcome(service::request_json(*player, "PATCH", "/v1/me", nlohmann::json{{"display_name", repeat(41)}})),
            "#12 server refused the request (400 validation_failed): display_name: 1 to 40 characters");
}

TEST(InputRulesTest, an_account_owns_at_most_three_studios) {
  ServiceFixture f;
  auto player = f.signed_in(kPlayerEmail);
  // Three studios fill the limit, and each is accepted.
  for (const char* name : {"One", "Two", "Three"}) {
    EXPECT_EQ(outcome(service::request_json(*player, "POST", "/v1/studios", nlohmann::json{{"name", name}})),
              "accepted");
  }
  auto fourth = service::request_json(*player, "POST", "/v1/studios", nlohmann::json{{"name", "Four"}});
  ASSERT_FALSE(fourth);
  // The fourth is a 409 conflict with the account's state, not a 400 validation error.
  EXPECT_EQ(describe(fourth.error()),
            "#12 server refused the request (409 conflict): an account can own at most 3 studios");
}

TEST(InputRulesTest, a_time_names_a_day_that_exists) {
  // 2024 and 2000 are leap years; 2026 is not, and neither is 1900, which is divisible by 100 but
  // not by 400. Month 13, month 0, day 0, April 31 and February 30 do not exist.
  const std::pair<const char*, bool> cases[] = {
      {"2024-02-29T10:00:00Z", true},  {"2026-02-28T10:00:00Z", true},  {"2000-02-29T00:00:00+01:00", true},
      {"2026-02-29T10:00:00Z", false}, {"2026-02-30T10:00:00Z", false}, {"1900-02-29T10:00:00Z", false},
      {"2026-04-31T10:00:00Z", false}, {"2026-12-31T23:59:59Z", true},  {"2026-13-01T00:00:00Z", false},
      {"2026-00-10T00:00:00Z", false}, {"2026-01-00T00:00:00Z", false},
  };
  // Only whether parsing succeeds is checked, not the parsed value.
  for (const auto& [text, exists] : cases) EXPECT_EQ(parse_time_text(text).has_value(), exists) << text;
}

// The first campaign link of a seeded game.
std::string seeded_campaign_link(const ServiceFixture& f, const std::string& game) {
  return testing::database_rows(f.root() / "data" / "velmarix.db",
                                "SELECT campaign_links.id FROM campaign_links JOIN campaigns ON "
                                "campaigns.id = campaign_links.campaign_id WHERE campaigns.game_id = ?",
                                {game})
      .at(0)
      .at(0);
}

TEST(InputRulesTest, a_day_of_campaign_spend_must_exist) {
  ServiceFixture f;
  auto creator = f.signed_in(kCreatorEmail);
  const std::string game = testing::seeded_game_id(f, "lantern-drift");
  const std::string link = seeded_campaign_link(f, game);
  const std::string refused = "#12 server refused the request (400 validation_failed): day: expected YYYY-MM-DD";
  // Year 0000 is refused at both ends of the year while 0001 and 9999 pass, so accepted years run
  // from 1 to 9999, along with the same leap-day and month-length checks.
  const std::pair<const char*, bool> cases[] = {
      {"2026-02-30", false}, {"2025-02-29", false}, {"2026-04-31", false}, {"2026-00-01", false}, {"0000-01-01", false},
      {"0000-12-31", false}, {"2024-02-29", true},  {"0001-01-01", true},  {"9999-12-31", true},
  };
  for (const auto& [day, exists] : cases) {
    EXPECT_EQ(outcome(service::request_json(*creator, "PUT", "/v1/workshop/campaign-links/" + link + "/spend",
                                            nlohmann::json{{"day", day}, {"spend_cents", 100}})),
              exists ? "accepted" : refused)
        << day;
  }
  // A refused day must leave no row behind.
  EXPECT_TRUE(testing::database_rows(f.root() / "data" / "velmarix.db",
                                     "SELECT day FROM campaign_spend WHERE day LIKE '0000%' OR day IN "
                                     "('2026-02-30', '2025-02-29', '2026-04-31')")
                  .empty());
}

TEST(InputRulesTest, a_day_of_campaign_spend_is_bounded_so_the_funnel_sums_any_range) {
  ServiceFixture f;
  auto creator = f.signed_in(kCreatorEmail);
  const std::string game = testing::seeded_game_id(f, "lantern-drift");
  const std::string link = seeded_campaign_link(f, game);
  // The largest spend_cents accepted, as the refusal message below states.
  const std::int64_t most = 1'000'000'000'000;
  // Sends the same figure as both spend and impressions, so both columns reach the bound.
  auto spend = [&](const std::string& day, std::int64_t cents) {
    return outcome(service::request_json(*creator, "PUT", "/v1/workshop/campaign-links/" + link + "/spend",
                                         nlohmann::json{{"day", day}, {"spend_cents", cents}, {"impressions", cents}}));
  };
  // One cent over the bound is refused.
  EXPECT_EQ(spend("2026-01-01", most + 1),
            "#12 server refused the request (400 validation_failed): spend_cents: 0 to 1000000000000");
  // Six days at the bound, including the last day that can exist.
  for (const char* day : {"2026-01-01", "2026-01-02", "2026-01-03", "2026-01-04", "2026-01-05", "9999-12-31"}) {
    EXPECT_EQ(spend(day, most), "accepted") << day;
  }
  // A figure stored before the bound counts as the bound.
  testing::database_run(f.root() / "data" / "velmarix.db",
                        "INSERT INTO campaign_spend (link_id, day, spend_cents) VALUES (?, '2026-02-01', ?)",
                        {link, std::to_string(INT64_MAX / 4)});
  // The funnel sums every spend row of the link, including the 9999-12-31 day.
  auto funnel = service::request_json(*creator, "GET", "/v1/workshop/games/" + game + "/funnel", std::nullopt);
  ASSERT_TRUE(funnel) << describe(funnel.error());
  const auto& rows = (*funnel)["rows"];
  ASSERT_EQ(rows.size(), 1u) << funnel->dump();
  // The stored INT64_MAX / 4 counts as most, so spend gets seven bounded figures: six sent and one
  // stored.
  EXPECT_EQ(rows[0]["spend_cents"], 2500 + 7 * most);
  // Only six bounded impressions, because the stored row sets no impressions.
  EXPECT_EQ(rows[0]["impressions"], 4000 + 6 * most);
}

}  // namespace
}  // namespace velmarix::local_service
