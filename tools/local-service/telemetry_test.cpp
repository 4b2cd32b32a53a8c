// Usage events and play-session heartbeats as the client sends them.
#include "base/uuid.hpp"
#include "local-service/database.hpp"
#include "local-service/testing/service_fixture.hpp"

namespace velmarix::local_service {
namespace {

using testing::describe;
using testing::ServiceFixture;

nlohmann::json envelope(const std::string& name, const std::string& id,
                        nlohmann::json props = nlohmann::json::object()) {
  return {{"build_id", nullptr},
          {"consent_ads", false},
          {"consent_analytics", true},
          {"context", {{"arch", "x86_64"}, {"client_version", "0.1.0"}, {"host", "client"}, {"os", "linux"}}},
          {"game_id", nullptr},
          {"id", id},
          {"install_id", testing::kInstallId},
          {"name", name},
          {"occurred_at", "2026-12-13T10:00:00Z"},
          {"props", std::move(props)},
          {"schema_version", 1},
          {"source", "launcher"}};
}

TEST(TelemetryTest, events_are_kept_once_and_bad_ones_rejected_with_a_reason) {
  ServiceFixture f;
  const std::string id = base::new_uuid_v7();
  nlohmann::json bad_time = envelope("game.viewed", base::new_uuid_v7());
  bad_time["occurred_at"] = "yesterday";
  nlohmann::json batch = {{"events",
                           {envelope("client.first_opened", id), envelope("client.first_opened", id),
                            envelope("game.viewed", "not-an-id"), bad_time}}};
  // Sent without a sign-in, as the first start's event is.
  auto answer = service::request_json(*f.anonymous(), "POST", "/v1/events", batch);
  ASSERT_TRUE(answer) << describe(answer.error());
  EXPECT_EQ((*answer)["accepted"], 1);
  EXPECT_EQ((*answer)["duplicates"], 1);
  ASSERT_EQ((*answer)["rejected"].size(), 2u);
  EXPECT_EQ((*answer)["rejected"][0], (nlohmann::json{{"id", "not-an-id"}, {"reason", "id: expected an id"}}));
  EXPECT_EQ((*answer)["rejected"][1]["reason"], "occurred_at: expected a date and time");

  nlohmann::json too_many = {{"events", nlohmann::json::array()}};
  for (int i = 0; i < 51; ++i) too_many["events"].push_back(envelope("game.viewed", base::new_uuid_v7()));
  auto refused = service::request_json(*f.anonymous(), "POST", "/v1/events", too_many);
  ASSERT_FALSE(refused);
  EXPECT_EQ(describe(refused.error()),
            "#12 server refused the request (400 validation_failed): events: a list of 1 to 50 events");
}

TEST(TelemetryTest, heartbeats_keep_a_session_alive_until_it_ends) {
  ServiceFixture f;
  auto player = f.signed_in(kPlayerEmail);
  const std::string session = base::new_uuid_v7();
  auto heartbeat = [&](const service::ApiClient& api, const std::string& id) {
    return service::request_json(api, "POST", "/v1/play-sessions/" + id + "/heartbeat", std::nullopt);
  };
  ASSERT_TRUE(
      service::request_json(*player, "POST", "/v1/events",
                            nlohmann::json{{"events",
                                            {envelope("play.session_started", base::new_uuid_v7(),
                                                      {{"channel", "stable"}, {"play_session_id", session}})}}}));
  auto beat = heartbeat(*player, session);
  ASSERT_TRUE(beat) << describe(beat.error());
  EXPECT_TRUE(beat->is_null());

  // Another account does not keep this session alive.
  auto other = heartbeat(*f.signed_in(kCuratorEmail), session);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().get_if<content::DepotError::Server>()->status, 404);

  ASSERT_TRUE(service::request_json(
      *player, "POST", "/v1/events",
      nlohmann::json{
          {"events",
           {envelope("play.session_ended", base::new_uuid_v7(),
                     {{"duration_s", 5}, {"end_reason", "exit"}, {"exit_code", 0}, {"play_session_id", session}})}}}));
  struct Case {
    std::string id;
    bool signed_in;
    std::string error;
  };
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
  EXPECT_TRUE(heartbeat(*player, unannounced));
  EXPECT_TRUE(heartbeat(*player, unannounced));
  // Its events, uploaded late, still name its game and build.
  const std::string game = testing::seeded_game_id(f, "ash-garden");
  const std::string build = base::new_uuid_v7();
  nlohmann::json started =
      envelope("play.session_started", base::new_uuid_v7(), {{"channel", "stable"}, {"play_session_id", unannounced}});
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

}  // namespace
}  // namespace velmarix::local_service
