// Usage events and play-session heartbeats as the client sends them.
#include <cstdint>
#include <cstdio>

#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "local-service/database.hpp"
#include "local-service/json_text.hpp"
#include "local-service/testing/database_rows.hpp"
#include "local-service/testing/service_fixture.hpp"

namespace velmarix::local_service {
namespace {

using testing::describe;
using testing::ServiceFixture;
using testing::usage_event;

// One anonymous batch holds a new event, the same id again, an id that is not a UUID and a time
// that is not a timestamp. Each gets its own outcome instead of the whole request failing.
TEST(TelemetryTest, events_are_kept_once_and_bad_ones_rejected_with_a_reason) {
  ServiceFixture f;
  const std::string id = base::new_uuid_v7();
  nlohmann::json bad_time = usage_event("game.viewed", base::new_uuid_v7());
  bad_time["occurred_at"] = "yesterday";
  nlohmann::json batch = {{"events",
                           {usage_event("client.first_opened", id), usage_event("client.first_opened", id),
                            usage_event("game.viewed", "not-an-id"), bad_time}}};
  // Sent without a sign-in, as the first start's event is.
  auto answer = service::request_json(*f.anonymous(), "POST", "/v1/events", batch);
  ASSERT_TRUE(answer) << describe(answer.error());
  // The repeated first_opened id counts as a duplicate, not as a rejection.
  EXPECT_EQ((*answer)["accepted"], 1);
  EXPECT_EQ((*answer)["duplicates"], 1);
  ASSERT_EQ((*answer)["rejected"].size(), 2u);
  // Rejections come back in batch order, with the id as it was sent and a reason that names the
  // field.
  EXPECT_EQ((*answer)["rejected"][0], (nlohmann::json{{"id", "not-an-id"}, {"reason", "id: expected an id"}}));
  EXPECT_EQ((*answer)["rejected"][1]["reason"], "occurred_at: expected a date and time");

  nlohmann::json too_many = {{"events", nlohmann::json::array()}};
  // Fifty-one events, one past the limit, fail the whole request with 400 instead of a rejection
  // per event.
  for (int i = 0; i < 51; ++i) too_many["events"].push_back(usage_event("game.viewed", base::new_uuid_v7()));
  auto refused = service::request_json(*f.anonymous(), "POST", "/v1/events", too_many);
  ASSERT_FALSE(refused);
  EXPECT_EQ(describe(refused.error()),
            "#12 server refused the request (400 validation_failed): events: a list of 1 to 50 events");
}

TEST(TelemetryTest, heartbeats_keep_a_session_alive_until_it_ends) {
  ServiceFixture f;
  auto player = f.signed_in(kPlayerEmail);
  const std::string session = base::new_uuid_v7();
  // A heartbeat carries no body; the session id travels only in the path.
  auto heartbeat = [&](const service::ApiClient& api, const std::string& id) {
    return service::request_json(api, "POST", "/v1/play-sessions/" + id + "/heartbeat", std::nullopt);
  };
  // The started event opens the session under the play_session_id that the heartbeats then name.
  ASSERT_TRUE(
      service::request_json(*player, "POST", "/v1/events",
                            nlohmann::json{{"events",
                                            {usage_event("play.session_started", base::new_uuid_v7(),
                                                         {{"channel", "stable"}, {"play_session_id", session}})}}}));
  auto beat = heartbeat(*player, session);
  ASSERT_TRUE(beat) << describe(beat.error());
  // An accepted heartbeat answers with a JSON null.
  EXPECT_TRUE(beat->is_null());

  // Another account does not keep this session alive.
  auto other = heartbeat(*f.signed_in(kCuratorEmail), session);
  ASSERT_FALSE(other);
  // Another account gets 404, the same as for an unknown id, so it cannot tell that the session
  // exists.
  EXPECT_EQ(other.error().get_if<content::DepotError::Server>()->status, 404);

  ASSERT_TRUE(service::request_json(*player, "POST", "/v1/events",
                                    nlohmann::json{{"events",
                                                    {usage_event("play.session_ended", base::new_uuid_v7(),
                                                                 {{"duration_s", 5},
                                                                  {"end_reason", "exit"},
                                                                  {"exit_code", 0},
                                                                  {"play_session_id", session}})}}}));
  struct Case {
    std::string id;
    bool signed_in;
    std::string error;
  };
  // Once the ended event is in, the session's own id is refused just like a malformed one. Without
  // a sign-in the refusal is about authentication, so a fresh id is enough to show it.
  const Case cases[] = {
      {session, true, "#12 server refused the request (404 not_found): no such play session"},
      {"abc", true, "#12 server refused the request (404 not_found): no such play session"},
      {base::new_uuid_v7(), false, "#10 authentication required: sign in first"},
  };
  for (const auto& c : cases) {
    auto r = heartbeat(c.signed_in ? *player : *f.anonymous(), c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(describe(r.error()), c.error);
  }
  // A session the service hears of first by its heartbeat is known from then on.
  const std::string unannounced = base::new_uuid_v7();
  // The first heartbeat for an id that was never announced creates its row and the second adds to
  // it, which is why heartbeats reads 2 below.
  EXPECT_TRUE(heartbeat(*player, unannounced));
  EXPECT_TRUE(heartbeat(*player, unannounced));
  // Its events, uploaded late, still name its game and build.
  const std::string game = testing::seeded_game_id(f, "ash-garden");
  const std::string build = base::new_uuid_v7();
  nlohmann::json started = usage_event("play.session_started", base::new_uuid_v7(),
                                       {{"channel", "stable"}, {"play_session_id", unannounced}});
  // The late started event fills game and build into the row the heartbeats created rather than
  // adding a second row.
  started["game_id"] = game;
  started["build_id"] = build;
  ASSERT_TRUE(service::request_json(*player, "POST", "/v1/events", nlohmann::json{{"events", {started}}}));
  auto db = Database::open_file(f.root() / "data" / "velmarix.db");
  ASSERT_TRUE(db) << db.error();
  auto row =
      (*db)->session().one("SELECT game_id, build_id, heartbeats FROM play_sessions WHERE id = ?", {unannounced});
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->text("game_id"), game);
  EXPECT_EQ((*row)->text("build_id"), build);
  EXPECT_EQ((*row)->integer("heartbeats"), 2);
}

// The start a version-7 session id tells, in whole seconds.
std::int64_t id_start(const std::string& id) {
  // A version-7 UUID starts with 48 bits of Unix milliseconds, in hex digits 0-7 and 9-12 around
  // the hyphen at 8. For second 1 those read "00000000" and "03e8": 1000 ms, so 1.
  return std::stoll(id.substr(0, 8) + id.substr(9, 4), nullptr, 16) / 1000;
}

// A version-7 session id whose time says the session started at Unix second `at`.
std::string session_id_at(std::int64_t at) {
  char ms[13];
  // Twelve hex digits plus the NUL fill the 13 bytes. The two replaces below write them over the
  // time fields and keep the version and random parts.
  std::snprintf(ms, sizeof ms, "%012llx", static_cast<unsigned long long>(at) * 1000ull);
  std::string id = base::new_uuid_v7();
  id.replace(0, 8, ms, 8);
  id.replace(9, 4, ms + 8, 4);
  return id;
}

// Builds a session's ended event for `game`, dated at `ended_at`. The duration is any JSON value,
// so callers can send negatives, fractions and numbers past 64 bits.
nlohmann::json session_end(const std::string& session, const std::string& game, nlohmann::json duration,
                           std::int64_t ended_at) {
  nlohmann::json e = usage_event(
      "play.session_ended", base::new_uuid_v7(),
      {{"duration_s", std::move(duration)}, {"end_reason", "exit"}, {"exit_code", 0}, {"play_session_id", session}});
  e["game_id"] = game;
  e["occurred_at"] = base::format_unix_time(static_cast<std::uint64_t>(ended_at));
  return e;
}

// The player's seconds in a game, as the library answers them.
std::int64_t library_time(const service::ApiClient& player, const std::string& slug) {
  auto library = service::request_json(player, "GET", "/v1/library", std::nullopt);
  if (!library) {
    ADD_FAILURE() << describe(library.error());
    // -1 never equals a real playtime, so a failed read also fails the caller's comparison.
    return -1;
  }
  for (const auto& item : (*library)["items"]) {
    if (item["game"]["slug"] == slug) return item["playtime_seconds"].get<std::int64_t>();
  }
  ADD_FAILURE() << slug << " is not in the library";
  return -1;
}

// Requires the showcase to answer with a most_played rail, so the playtimes stored before each
// call must still leave the showcase answerable.
void expect_showcase_answers(const service::ApiClient& api) {
  auto showcase = service::request_json(api, "GET", "/v1/showcase", std::nullopt);
  ASSERT_TRUE(showcase) << describe(showcase.error());
  bool most_played = false;
  for (const auto& rail : (*showcase)["rails"]) most_played = most_played || rail["id"] == "most_played";
  EXPECT_TRUE(most_played);
}

TEST(TelemetryTest, a_session_counts_no_longer_than_it_lasted_and_only_once) {
  ServiceFixture f;
  auto player = f.signed_in(kPlayerEmail);
  const std::string game = testing::seeded_game_id(f, "lantern-drift");
  const std::int64_t seeded = library_time(*player, "lantern-drift");
  // Each session ends 900 s after its id says it started: it counts 901 s at
  // most (whole seconds at both ends).
  struct Case {
    const char* name;
    nlohmann::json duration;
    std::int64_t counted;
  };
  // The first two cases would overflow a signed 64-bit sum without the bound: the library already
  // holds `seeded`, so INT64_MAX - seeded reaches the maximum exactly and INT64_MAX goes past it.
  const Case cases[] = {
      {"the largest count less the player's time", INT64_MAX - seeded, 901},
      {"the largest count", INT64_MAX, 901},
      {"beyond 64 signed bits", UINT64_MAX, 901},
      {"negative", -5, 0},
      {"a fraction", 12.5, 0},
      {"as measured", 900, 900},
  };
  // The running total; each case adds its counted seconds to the seeded playtime.
  std::int64_t expected = seeded;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string session = base::new_uuid_v7();
    auto sent =
        service::request_json(*player, "POST", "/v1/events",
                              nlohmann::json{
                                  {"events", {session_end(session, game, c.duration, id_start(session) + 900)}}});
    ASSERT_TRUE(sent) << describe(sent.error());
    // Every case is accepted, negative and fractional durations too; those simply add no time.
    EXPECT_EQ((*sent)["accepted"], 1);
    expected += c.counted;
    EXPECT_EQ(library_time(*player, "lantern-drift"), expected);
    expect_showcase_answers(*player);
    // A second end of the same session adds nothing.
    ASSERT_TRUE(
        service::request_json(*player, "POST", "/v1/events",
                              nlohmann::json{{"events", {session_end(session, game, 600, id_start(session) + 900)}}}));
    // The second end claimed 600 s for a session already ended, and the total did not move.
    EXPECT_EQ(library_time(*player, "lantern-drift"), expected);
  }

  // A client that uploads late sends the start and the end together, hours
  // after the game ended: the session's own times bound it, not the upload's.
  f.advance(3 * 3600);
  // From here the service's clock runs three hours ahead, so this upload arrives hours after its
  // session ended.
  const std::string late = base::new_uuid_v7();
  nlohmann::json started =
      usage_event("play.session_started", base::new_uuid_v7(), {{"channel", "stable"}, {"play_session_id", late}});
  started["game_id"] = game;
  // The start is dated at the id's own start and the end 1800 s later, so all 1800 s count even
  // though both events arrive three hours late.
  started["occurred_at"] = base::format_unix_time(static_cast<std::uint64_t>(id_start(late)));
  ASSERT_TRUE(service::request_json(*player, "POST", "/v1/events",
                                    nlohmann::json{
                                        {"events", {started, session_end(late, game, 1800, id_start(late) + 1800)}}}));
  EXPECT_EQ(library_time(*player, "lantern-drift"), expected + 1800);

  // An end dated far past the service's clock counts to a day past it, and
  // past the session's start by as much more as the upload took to arrive.
  const std::uint64_t sent_from = base::unix_now();
  const std::string future = base::new_uuid_v7();
  // 400 days past the start is far beyond the cap, so the stored end is bounded by the service's
  // clock plus a day.
  ASSERT_TRUE(service::request_json(
      *player, "POST", "/v1/events",
      nlohmann::json{{"events", {session_end(future, game, INT64_MAX, id_start(future) + 400 * 86400)}}}));
  const auto took = static_cast<std::int64_t>(base::unix_now() - sent_from);
  const std::int64_t counted = library_time(*player, "lantern-drift") - expected - 1800;
  // The service's clock leads the id's start by the three hours advanced above, so the count is at
  // least 3 h plus 86400 s. At most it is that plus the seconds the request took and two seconds
  // of rounding.
  EXPECT_GE(counted, 3 * 3600 + 86400);
  EXPECT_LE(counted, 3 * 3600 + 86400 + took + 2);
}

TEST(TelemetryTest, a_session_counts_from_no_earlier_than_the_game_came_into_the_library) {
  ServiceFixture f;
  auto player = f.signed_in(kPlayerEmail);
  const std::string game = testing::seeded_game_id(f, "lantern-drift");
  const auto owned = testing::database_rows(f.root() / "data" / "velmarix.db",
                                            "SELECT l.acquired_at FROM library l JOIN users u ON u.id = l.user_id "
                                            "WHERE u.email = ? AND l.game_id = ?",
                                            {kPlayerEmail, game});
  ASSERT_EQ(owned.size(), 1u);
  // acquired_at is read straight from the library row and bounds the count checked below.
  const std::int64_t acquired = std::stoll(owned[0][0]);
  const std::int64_t before = library_time(*player, "lantern-drift");
  // An id that claims the session began in 1970 and an end an hour ago.
  const std::int64_t ended = static_cast<std::int64_t>(base::unix_now()) - 3600;
  // If the game were acquired after the end, the bound checked below would be negative.
  ASSERT_LT(acquired, ended);
  // session_id_at(1) claims a start at Unix second 1 and the duration is INT64_MAX, so only the
  // acquisition time can limit the count.
  ASSERT_TRUE(
      service::request_json(*player, "POST", "/v1/events",
                            nlohmann::json{{"events", {session_end(session_id_at(1), game, INT64_MAX, ended)}}}));
  // The +1 counts both the first and the last whole second, as in the 901-second cap above.
  EXPECT_LE(library_time(*player, "lantern-drift") - before, ended - acquired + 1);
}

TEST(TelemetryTest, a_session_is_stored_at_its_events_own_times_within_the_service_clock_and_its_start) {
  ServiceFixture f;
  auto player = f.signed_in(kPlayerEmail);
  const std::string game = testing::seeded_game_id(f, "lantern-drift");
  const auto now = static_cast<std::int64_t>(base::unix_now());
  // Both events of a session reach the service in one upload, as a client
  // sends them a while after the game ended.
  struct Case {
    const char* name;
    std::int64_t started, ended;  // the events' own times
    std::int64_t stored_start, stored_length;
  };
  // An end dated before its start is stored as zero length at the start. A start ahead of the
  // service's clock is stored at the service's own now, also with zero length.
  const Case cases[] = {
      {"three seconds an hour ago", now - 3600, now - 3597, now - 3600, 3},
      {"an end dated before the start", now - 3600, now - 7200, now - 3600, 0},
      {"a start and an end dated ahead of the service's clock", now + 600, now + 900, now, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string session = session_id_at(c.started);
    nlohmann::json start =
        usage_event("play.session_started", base::new_uuid_v7(), {{"channel", "stable"}, {"play_session_id", session}});
    start["game_id"] = game;
    start["occurred_at"] = base::format_unix_time(static_cast<std::uint64_t>(c.started));
    ASSERT_TRUE(service::request_json(*player, "POST", "/v1/events",
                                      nlohmann::json{{"events", {start, session_end(session, game, 3, c.ended)}}}));
    const auto rows = testing::database_rows(f.root() / "data" / "velmarix.db",
                                             "SELECT started_at, ended_at FROM play_sessions WHERE id = ?", {session});
    ASSERT_EQ(rows.size(), 1u);
    const std::int64_t started = std::stoll(rows[0][0]), ended = std::stoll(rows[0][1]);
    // The service's clock may have moved on a second or two meanwhile.
    EXPECT_GE(started, c.stored_start);
    // Only the clamped case may be stored later than `now`, by the seconds that passed since `now`
    // was read. The other starts must match exactly.
    EXPECT_LE(started, c.stored_start + (c.started > now ? 5 : 0));
    EXPECT_EQ(ended - started, c.stored_length);
  }
}

TEST(TelemetryTest, only_the_account_that_plays_a_session_starts_or_ends_it) {
  ServiceFixture f;
  auto player = f.signed_in(kPlayerEmail);
  const std::string game = testing::seeded_game_id(f, "lantern-drift");
  const std::int64_t before = library_time(*player, "lantern-drift");
  const std::string session = base::new_uuid_v7();
  nlohmann::json started =
      usage_event("play.session_started", base::new_uuid_v7(), {{"channel", "stable"}, {"play_session_id", session}});
  started["game_id"] = game;
  ASSERT_TRUE(service::request_json(*player, "POST", "/v1/events", nlohmann::json{{"events", {started}}}));

  // Another player of the game, and a page without a sign-in, who learnt
  // the session's id.
  struct Sender {
    const char* name;
    service::ApiClientPtr api;
  };
  const Sender senders[] = {{"another account", f.signed_in(kCuratorEmail)}, {"no sign-in", f.anonymous()}};
  for (const auto& sender : senders) {
    SCOPED_TRACE(sender.name);
    // A replayed start under a fresh event id, with analytics consent off, would change the stored
    // session if it were taken.
    nlohmann::json restarted = started;
    restarted["id"] = base::new_uuid_v7();
    restarted["consent_analytics"] = false;
    for (const auto& e : {restarted, session_end(session, game, 600, id_start(session) + 600)}) {
      auto answer = service::request_json(*sender.api, "POST", "/v1/events", nlohmann::json{{"events", {e}}});
      ASSERT_TRUE(answer) << describe(answer.error());
      // Both the restart and the end are rejected as if the session did not exist, so another
      // caller cannot tell it from an unknown id.
      EXPECT_EQ(*answer,
                (nlohmann::json{{"accepted", 0},
                                {"duplicates", 0},
                                {"rejected",
                                 {{{"id", e["id"]}, {"reason", "props.play_session_id: no such play session"}}}}}));
    }
  }
  // Consent is still 1 and ended_at is still NULL, so neither foreign event touched the row.
  EXPECT_EQ(testing::database_rows(f.root() / "data" / "velmarix.db",
                                   "SELECT consented, ended_at IS NULL FROM play_sessions WHERE id = ?", {session}),
            (std::vector<std::vector<std::string>>{{"1", "1"}}));

  // The player's session is still open, and its end counts in full.
  EXPECT_TRUE(service::request_json(*player, "POST", "/v1/play-sessions/" + session + "/heartbeat", std::nullopt));
  auto ended =
      service::request_json(*player, "POST", "/v1/events",
                            nlohmann::json{{"events", {session_end(session, game, 900, id_start(session) + 900)}}});
  ASSERT_TRUE(ended) << describe(ended.error());
  EXPECT_EQ((*ended)["accepted"], 1);
  // The full 900 s counts, because no foreign end closed the session earlier.
  EXPECT_EQ(library_time(*player, "lantern-drift"), before + 900);
}

TEST(TelemetryTest, playtimes_stored_beyond_the_bound_leave_the_showcase_and_library_readable) {
  ServiceFixture f;
  auto player = f.signed_in(kPlayerEmail);
  const std::string game = testing::seeded_game_id(f, "lantern-drift");
  // A service without the bound kept the sum of forged durations: the largest
  // integer, and beyond it a REAL.
  f.stop();
  // The service is stopped so the database file can be written directly; restart() then brings it
  // back over the same data.
  const auto db = f.root() / "data" / "velmarix.db";
  testing::database_run(db,
                        "UPDATE library SET playtime_seconds = ? WHERE game_id = ? AND user_id = "
                        "(SELECT id FROM users WHERE email = ?)",
                        {std::to_string(INT64_MAX), game, kPlayerEmail});
  // A literal with an exponent is a REAL in SQLite, and 9.3e18 also lies past INT64_MAX.
  testing::database_run(db,
                        "UPDATE library SET playtime_seconds = 9.3e18 WHERE game_id = ? AND user_id = "
                        "(SELECT id FROM users WHERE email = 'kai@velmarix.local')",
                        {game});
  f.restart();
  player = f.signed_in(kPlayerEmail);  // the restarted service listens on new ports
  expect_showcase_answers(*player);
  // 2^53 - 1 is the largest integer a double holds exactly, so both rows, the integer one and the
  // REAL one, read back capped to it.
  const std::int64_t most = (std::int64_t{1} << 53) - 1;
  EXPECT_EQ(library_time(*player, "lantern-drift"), most);
  EXPECT_EQ(library_time(*f.signed_in("kai@velmarix.local"), "lantern-drift"), most);
  // More time keeps the bound.
  const std::string session = base::new_uuid_v7();
  ASSERT_TRUE(
      service::request_json(*player, "POST", "/v1/events",
                            nlohmann::json{{"events", {session_end(session, game, 60, id_start(session) + 60)}}}));
  // Adding 60 s to a capped total leaves it at the cap.
  EXPECT_EQ(library_time(*player, "lantern-drift"), most);
  expect_showcase_answers(*player);
}

// An event whose props are `levels` arrays deep, as text: a value built as a
// json would itself recurse that deep.
std::string event_with_deep_props(const std::string& id, std::size_t levels) {
  std::string text = usage_event("game.viewed", id, {{"a", "deep"}}).dump();
  const std::string marker = R"("deep")";
  // With levels 2 the props become {"a":[[]]}. The text is built by replacement, so no nested json
  // value is ever made.
  return text.replace(text.find(marker), marker.size(), std::string(levels, '[') + std::string(levels, ']'));
}

// Wraps one event's text in a batch without parsing it.
std::string batch_of(const std::string& event) { return R"({"events":[)" + event + "]}"; }

// A batch, its one event and the props object are three levels; the props'
// member "a" holds the rest.
constexpr std::size_t kPropsLevelsAtLimit = kMaxJsonDepth - 4;

TEST(TelemetryTest, bodies_nested_too_deep_or_with_text_after_a_nul_are_refused_on_every_route) {
  ServiceFixture f;
  const std::string too_deep = "the request body is nested deeper than 128 levels";
  const std::string not_object = "the request body must be a JSON object";
  const std::string login =
      nlohmann::json{{"client", "launcher"}, {"email", kPlayerEmail}, {"install_id", testing::kInstallId}}.dump();
  struct Case {
    std::string name;
    std::string path;
    std::string body;
    std::string message;
  };
  // The first four bodies go to /v1/events and the rest to the sign-in and refresh routes, so the
  // depth and trailing-text checks are shown on every route. One level past the limit is the
  // narrowest refusal, and a NUL or a blank both leave a complete object followed by more text.
  const std::vector<Case> cases = {
      {"props 100,000 deep", "/v1/events", batch_of(event_with_deep_props(base::new_uuid_v7(), 100'000)), too_deep},
      {"one level too deep", "/v1/events",
       batch_of(event_with_deep_props(base::new_uuid_v7(), kPropsLevelsAtLimit + 1)), too_deep},
      {"text after a NUL", "/v1/events",
       batch_of(usage_event("game.viewed", base::new_uuid_v7()).dump()) + '\0' + "{{{", not_object},
      {"text after a blank", "/v1/events", batch_of(usage_event("game.viewed", base::new_uuid_v7()).dump()) + " {{{",
       not_object},
      // Within the 64 KiB a sign-in body may have.
      {"sign-in 30,000 deep", "/v1/dev/login", std::string(30'000, '[') + std::string(30'000, ']'), too_deep},
      {"sign-in with text after a NUL", "/v1/dev/login", login + '\0' + "{{{", not_object},
      // Refused as soon as the limit is passed, before the rest is read.
      {"refresh 60,000 deep and unclosed", "/v1/auth/client/refresh", R"({"refresh_token":)" + std::string(60'000, '['),
       too_deep},
  };
  // A raw client posts the bytes as given, so malformed bodies reach the service unchanged.
  auto raw = f.raw_api();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = raw.Post(c.path, c.body, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(nlohmann::json::parse(answer->body),
              (nlohmann::json{{"error", {{"code", "validation_failed"}, {"message", c.message}}}}));
  }
  // None of the refused batches stored its game.viewed event.
  EXPECT_TRUE(
      testing::database_rows(f.root() / "data" / "velmarix.db", "SELECT id FROM events WHERE name = 'game.viewed'")
          .empty());

  // Props at the limit are kept, and read back whole.
  const std::string id = base::new_uuid_v7();
  // Exactly at the limit the body passes, and the admin log below returns the props with every
  // bracket kept.
  auto kept = raw.Post("/v1/events", batch_of(event_with_deep_props(id, kPropsLevelsAtLimit)), "application/json");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 200) << kept->body;
  auto log =
      service::request_json(*f.signed_in(kCuratorEmail), "GET", "/v1/admin/events?name=game.viewed", std::nullopt);
  ASSERT_TRUE(log) << describe(log.error());
  ASSERT_EQ((*log)["items"].size(), 1u);
  EXPECT_EQ((*log)["items"][0]["id"], id);
  EXPECT_EQ((*log)["items"][0]["props"].dump(),
            R"({"a":)" + std::string(kPropsLevelsAtLimit, '[') + std::string(kPropsLevelsAtLimit, ']') + "}");
}

TEST(TelemetryTest, an_event_kept_too_deep_to_read_leaves_the_event_log_readable) {
  ServiceFixture f;
  const std::string deep = base::new_uuid_v7();
  const std::string plain = base::new_uuid_v7();
  ASSERT_TRUE(service::request_json(*f.anonymous(), "POST", "/v1/events",
                                    nlohmann::json{{"events", {usage_event("game.viewed", plain)}}}));
  // Kept by a service that read bodies without a limit.
  f.stop();
  // Writes a 70,000-level body straight into the table, since no request can now send one.
  testing::database_run(f.root() / "data" / "velmarix.db",
                        "INSERT INTO events (id, user_id, name, game_id, body, received_at) "
                        "VALUES (?, NULL, 'game.viewed', NULL, ?, 1765800000)",
                        {deep, event_with_deep_props(deep, 70'000)});
  f.restart();
  auto log =
      service::request_json(*f.signed_in(kCuratorEmail), "GET", "/v1/admin/events?name=game.viewed", std::nullopt);
  ASSERT_TRUE(log) << describe(log.error());
  ASSERT_EQ((*log)["items"].size(), 2u);
  // Newest first; the deep one is listed by what its row holds, without its body.
  EXPECT_EQ((*log)["items"][0]["id"], deep);
  EXPECT_EQ((*log)["items"][0]["name"], "game.viewed");
  // The unreadable body is listed as empty props, so one deep row does not fail the whole listing.
  EXPECT_EQ((*log)["items"][0]["props"], nlohmann::json::object());
  EXPECT_EQ((*log)["items"][1]["id"], plain);
}

}  // namespace
}  // namespace velmarix::local_service
