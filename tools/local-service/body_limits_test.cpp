// What each route lets in: the largest bodies the client and the page send
// fit their routes' limits, and a body one byte over a limit is refused
// before it is sent, with 413 and the service's error body, which the page
// may read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "local-service/testing/raw_http.hpp"
#include "local-service/testing/service_fixture.hpp"

namespace velmarix::local_service {
namespace {

using testing::describe;
using testing::ServiceFixture;

// `n` times a character that takes four bytes of UTF-8, the most a
// character takes unescaped.
std::string wide_text(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "\U0001F3AE";
  return out;
}

TEST(BodyLimitsTest, the_largest_bodies_of_the_client_and_the_page_fit_their_routes) {
  ServiceFixture f;
  // A batch as the client's telemetry sends it: 50 envelopes whose props
  // take the 4 KiB its track command lets through.
  nlohmann::json events = nlohmann::json::array();
  for (int i = 0; i < 50; ++i) {
    nlohmann::json props = {{"q", std::string(4096 - 8, 'q')}};
    ASSERT_EQ(props.dump().size(), 4096u);
    events.push_back(
        {{"build_id", nullptr},
         {"consent_ads", false},
         {"consent_analytics", true},
         {"context",
          {{"arch", "x86_64"}, {"client_version", "0.1.0"}, {"host", "client"}, {"locale", "en"}, {"os", "linux"}}},
         {"game_id", nullptr},
         {"id", base::new_uuid_v7()},
         {"install_id", testing::kInstallId},
         {"name", "search.performed"},
         {"occurred_at", "2026-01-01T00:00:00Z"},
         {"props", props},
         {"schema_version", 1},
         {"source", "launcher"}});
  }
  auto sent = service::request_json(*f.anonymous(), "POST", "/v1/events", nlohmann::json{{"events", events}});
  ASSERT_TRUE(sent) << describe(sent.error());
  EXPECT_EQ((*sent)["accepted"], 50);

  // A game's page and its Recipe with every text at its longest, in wide
  // characters, sent with every character beyond ASCII escaped, as Python
  // sends JSON by default: twelve bytes a character.
  auto creator = f.signed_in(kCreatorEmail);
  auto me = service::get_me(*creator);
  ASSERT_TRUE(me);
  const nlohmann::json game = {{"studio_id", me->studios.front().id},
                               {"title", wide_text(80)},
                               {"short_description", wide_text(160)},
                               {"genre", wide_text(40)},
                               {"session_minutes", 20},
                               {"modes", {"solo"}},
                               {"price_cents", 0},
                               {"currency", "EUR"},
                               {"content_rating", {{"descriptors", nlohmann::json::array()}}}};
  auto created = service::request_json(*creator, "POST", "/v1/workshop/games", game);
  ASSERT_TRUE(created) << describe(created.error());
  const std::string path = "/v1/workshop/games/" + (*created)["id"].get<std::string>();
  nlohmann::json page = game;
  page.erase("studio_id");
  page["about"] = wide_text(10'000);
  page["content_rating"] = {{"descriptors", std::vector<std::string>(12, wide_text(40))}, {"note", wide_text(280)}};
  const httplib::Headers bearer = {{"Authorization", "Bearer " + testing::dev_access_token(f, kCreatorEmail)}};
  const std::string escaped_page = page.dump(-1, ' ', true);
  ASSERT_GT(escaped_page.size(), 128u << 10);
  auto edited = f.raw_api().Patch(path, bearer, escaped_page, "application/json");
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->status, 200) << edited->body;

  nlohmann::json entries = nlohmann::json::array();
  for (int i = 0; i < 32; ++i) {
    entries.push_back({{"domain", "art"},
                       {"level", "human"},
                       {"tool_name", wide_text(80)},
                       {"tool_version", wide_text(40)},
                       {"human_part", wide_text(280)}});
  }
  const nlohmann::json recipe = {{"entries", entries}, {"story", wide_text(20'000)}};
  const std::string escaped_recipe = recipe.dump(-1, ' ', true);
  ASSERT_GT(escaped_recipe.size(), 256u << 10);
  auto stored = f.raw_api().Put(path + "/recipe", bearer, escaped_recipe, "application/json");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200) << stored->body;
}

TEST(BodyLimitsTest, a_body_over_its_routes_limit_is_refused_before_it_is_sent) {
  ServiceFixture f;
  const std::string id = "0190a3b4-1c2d-4e3f-8a9b-0c1d2e3f4a5b";
  struct Case {
    std::string request_line;
    std::size_t limit;
    bool web = false;
  };
  const Case cases[] = {
      {"POST /v1/events", 256u << 10},
      {"POST /v1/dev/login", 64u << 10},
      {"POST /v1/reports", 64u << 10},
      {"PATCH /v1/workshop/games/" + id, 160u << 10},
      {"PUT /v1/workshop/games/" + id + "/recipe", 448u << 10},
      {"POST /v1/games/" + id + "/builds", (16u << 20) + (64u << 10)},
      {"PUT /storage/chunks/" + std::string(64, 'a'), (16u << 20) + (64u << 10)},
      {"PUT /storage/media/" + id, 200u << 20},
      {"POST /auth/client", 64u << 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request_line);
    // Asks leave to send the body, as a client may, so that nothing of it
    // needs sending.
    const int fd = testing::connect_loopback(testing::port_of(c.web ? f.service().web_base() : f.service().api_base()));
    testing::send_text(fd, c.request_line + " HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                               std::to_string(c.limit + 1) + "\r\n\r\n");
    const std::string answer = testing::receive_until_closed(fd).text;
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer;
    if (!c.web) {
      EXPECT_NE(answer.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos) << answer;
    }
    const auto body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << answer;
    EXPECT_EQ(nlohmann::json::parse(answer.substr(body + 4), nullptr, false),
              (nlohmann::json{
                  {"error",
                   {{"code", "payload_too_large"},
                    {"message", "the request body is larger than " + std::to_string(c.limit) + " bytes"}}}}));
  }
}

}  // namespace
}  // namespace velmarix::local_service
