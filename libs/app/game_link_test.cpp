/*
 * Tests parse_game_link's grammar and the handlers built on it. Each handler test uses an
 * AppFixture whose headless shell records events and focus requests, and whose take_pending_link
 * command reads what a link left for the page. The grammar cases form one table compared through
 * GameLink's defaulted equality, so a refused link must come back as an empty optional. The
 * handler tests check three effects together: the pending slug, the "deep-link" events and the
 * focus count.
 */
#include "app/game_link.hpp"

#include <gtest/gtest.h>

#include "app/testing/app_fixture.hpp"
#include "telemetry/telemetry.hpp"

namespace velmarix::app {
namespace {

using testing::AppFixture;

// The table covers the slug alphabet of lower-case letters, digits and '-', the exact lower-case
// scheme and "game" segment, and one optional trailing slash. It also covers the 64-byte slug and
// 128-byte claim limits, and a query that must be exactly one claim=value pair.
TEST(ParseGameLink, Grammar) {
  struct Case {
    std::string url;
    std::optional<GameLink> link;
  };
  const std::string slug64(64, 'a');
  const std::string claim128(128, 'Z');
  const std::vector<Case> cases = {
      {"velmarix://game/example-game", GameLink{"example-game", std::nullopt}},
      {"velmarix://game/example-game/", GameLink{"example-game", std::nullopt}},
      {"velmarix://game/example-game?claim=Ab_9-z", GameLink{"example-game", "Ab_9-z"}},
      {"velmarix://game/Example", std::nullopt},
      {"velmarix://games/example", std::nullopt},
      {"other://game/example", std::nullopt},
      {"VELMARIX://game/example", std::nullopt},
      {"velmarix://game/", std::nullopt},
      {"velmarix://game//", std::nullopt},
      {"velmarix://game/a/b", std::nullopt},
      {"velmarix://game/" + slug64, GameLink{slug64, std::nullopt}},
      {"velmarix://game/" + slug64 + "a", std::nullopt},
      {"velmarix://game/g?claim=" + claim128, GameLink{"g", claim128}},
      {"velmarix://game/g?claim=" + claim128 + "Z", std::nullopt},
      {"velmarix://game/g?", std::nullopt},
      {"velmarix://game/g?claim=", std::nullopt},
      {"velmarix://game/g?x=1", std::nullopt},
      {"velmarix://game/g?claim=a&x=1", std::nullopt},
      {"velmarix://game/g?claim=a&claim=b", std::nullopt},
      {"velmarix://game/g?claim=a&", std::nullopt},
      {"velmarix://game/g?claim=a%20b", std::nullopt},
      {"velmarix://game/g/?claim=ok", GameLink{"g", "ok"}},
  };
  // SCOPED_TRACE tags a failing expectation with its URL, so a bad row can be told apart within
  // the single loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(parse_game_link("velmarix", c.url), c.link);
  }
}

TEST(ParseGameLink, LengthLimitComesFirst) {
  // A link of 513 bytes cannot be valid by the other rules either, so the
  // limit is shown on a scheme long enough to make a valid link that long.
  std::string scheme(513 - 8 - 64, 'v');
  // The scheme is 513 - 8 - 64 = 441 bytes; with the 8 bytes of "://game/" and a 64-byte slug the
  // link is 513 bytes, so only the size check can refuse it.
  std::string url = scheme + "://game/" + std::string(64, 'a');
  ASSERT_EQ(url.size(), 513u);
  EXPECT_FALSE(parse_game_link(scheme, url));
  // One slug byte fewer gives 512 bytes and a 63-byte slug, which is accepted, so the limit is
  // inclusive.
  url.pop_back();
  EXPECT_TRUE(parse_game_link(scheme, url));
}

// Two accepted links in a row: the pending slug keeps only the latest, and taking it clears it, so
// the second take answers null. Both links still emit and focus.
TEST(GameLinks, AcceptedLinkRemembersSlugEmitsAndFocuses) {
  AppFixture f;
  handle_deep_link(*f.app, "velmarix://game/example-game");
  handle_deep_link(*f.app, "velmarix://game/second");
  EXPECT_EQ(f.call("take_pending_link").json, "\"second\"");
  EXPECT_EQ(f.call("take_pending_link").json, "null");
  auto events = f.shell->events_named("deep-link");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, (nlohmann::json{{"slug", "example-game"}}));
  EXPECT_EQ(f.shell->focus_count(), 2);
}

// A capital letter is outside the slug alphabet, so handle_deep_link returns before touching the
// pending link, the events or the window.
TEST(GameLinks, RefusedLinkChangesNothing) {
  AppFixture f;
  handle_deep_link(*f.app, "velmarix://game/Bad");
  EXPECT_EQ(f.call("take_pending_link").json, "null");
  EXPECT_TRUE(f.shell->events_named("deep-link").empty());
  EXPECT_EQ(f.shell->focus_count(), 0);
}

// Counts queued client.first_opened events that carry a claim_code prop, which is what
// handle_deep_link records for a claim not seen before.
std::size_t claim_events(const telemetry::Telemetry& t) {
  std::size_t n = 0;
  for (const auto& q : t.queued()) {
    if (q.event.value("name", "") == "client.first_opened" && q.event["props"].contains("claim_code")) ++n;
  }
  return n;
}

// After "same" and eight further distinct codes, nine distinct claims have been seen but only
// eight recorded, since the claim list refuses a code once it is full. All ten links still emit
// and focus.
TEST(GameLinks, AtMostEightClaimsARunAndNoRepeats) {
  AppFixture f;
  handle_deep_link(*f.app, "velmarix://game/g?claim=same");
  handle_deep_link(*f.app, "velmarix://game/g?claim=same");
  EXPECT_EQ(claim_events(*f.client->telemetry), 1u);
  for (int i = 0; i < 8; ++i) handle_deep_link(*f.app, "velmarix://game/g?claim=c" + std::to_string(i));
  EXPECT_EQ(claim_events(*f.client->telemetry), 8u);
  // The ninth distinct claim is not recorded, but the link still works.
  EXPECT_EQ(f.shell->events_named("deep-link").size(), 10u);
  EXPECT_EQ(f.shell->focus_count(), 10);
}

// A start-up URL passed through FixtureOptions has its slug pending by the time the fixture is
// built, ready for the page's first take.
TEST(GameLinks, StartUpLinkWaitsForThePage) {
  testing::FixtureOptions options;
  options.startup_urls = {"velmarix://game/from-start"};
  AppFixture f(options);
  EXPECT_EQ(f.call("take_pending_link").json, "\"from-start\"");
}

// With no argument after the program, a second start only focuses. With exactly one link it is
// handled like a new-URL event, and with two arguments it is not taken as a link at all.
TEST(GameLinks, SecondInstance) {
  AppFixture f;
  on_second_instance(*f.app, {"velmarix"}, "/tmp");
  EXPECT_EQ(f.shell->focus_count(), 1);
  EXPECT_TRUE(f.shell->events_named("deep-link").empty());
  on_second_instance(*f.app, {"velmarix", "velmarix://game/linked"}, "/tmp");
  EXPECT_EQ(f.shell->events_named("deep-link").size(), 1u);
  EXPECT_EQ(f.call("take_pending_link").json, "\"linked\"");
  // Two arguments after the program are not a link hand-over.
  on_second_instance(*f.app, {"velmarix", "velmarix://game/a", "extra"}, "/tmp");
  EXPECT_EQ(f.shell->events_named("deep-link").size(), 1u);
}

// Each argument holds bytes that are not valid UTF-8, so is_url refuses it before any parsing; the
// window is still brought forward every time.
TEST(GameLinks, SecondInstanceWithBytesThatAreNotUtf8ChangesNothingButTheFocus) {
  AppFixture f;
  for (const char* link : {"velmarix://game/\xff", "velmarix://game/x?claim=\xc3\x28", "velmarix://game/\xc3"}) {
    SCOPED_TRACE(link);
    on_second_instance(*f.app, {"velmarix", link}, "/tmp");
  }
  EXPECT_EQ(f.shell->focus_count(), 3);
  EXPECT_TRUE(f.shell->events_named("deep-link").empty());
  EXPECT_EQ(f.call("take_pending_link").json, "null");
}

// A list with one entry that is not a URL, and an object in place of a list, are both dropped
// before any link is handled. A list of two good URLs handles both.
TEST(GameLinks, NewUrlEventWithABadEntryIsIgnoredWhole) {
  AppFixture f;
  on_new_url(*f.app, R"(["velmarix://game/a", "not a url"])");
  on_new_url(*f.app, R"({"url":"velmarix://game/a"})");
  EXPECT_TRUE(f.shell->events_named("deep-link").empty());
  on_new_url(*f.app, R"(["velmarix://game/a", "velmarix://game/b"])");
  EXPECT_EQ(f.shell->events_named("deep-link").size(), 2u);
}

}  // namespace
}  // namespace velmarix::app
