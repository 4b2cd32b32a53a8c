// What each route lets in: the largest bodies the client and the page send
// fit their routes' limits, and a body one byte over a limit is refused
// before it is sent, with 413 and the service's error body, which the page
// may read; so is a large body whose address or caller may not send it, or
// whose length or type is not the declared one. Media is stored only when
// its body is what was declared.
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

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

// The media id and the path of the upload address (with its query).
struct MediaUpload {
  std::string id;
  std::string path;
};
MediaUpload media_upload(ServiceFixture& f, const service::ApiClient& creator, const std::string& game_id,
                         const std::string& kind, const std::string& type, std::size_t size) {
  auto answer = service::request_json(creator, "POST", "/v1/workshop/games/" + game_id + "/media/upload-url",
                                      nlohmann::json{{"kind", kind}, {"content_type", type}, {"size", size}});
  EXPECT_TRUE(answer) << describe(answer.error());
  if (!answer) return {};
  return {(*answer)["media_id"], (*answer)["url"].get<std::string>().substr(f.service().api_base().size())};
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The size of the temporary file that a media upload's body is being
// received into; none while there is none.
std::optional<std::uintmax_t> receiving(const ServiceFixture& f, const std::string& media_id) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(f.root() / "data" / "incoming", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(media_id + ".") && name.ends_with(".tmp")) return entry.file_size(ec);
  }
  return std::nullopt;
}

TEST(BodyLimitsTest, a_large_body_is_answered_from_its_head_when_it_may_not_be_sent) {
  ServiceFixture f;
  auto creator = f.signed_in(kCreatorEmail);
  const std::string game = testing::draft_game(*creator);
  const MediaUpload clip = media_upload(f, *creator, game, "clip", "video/mp4", 1000);
  const std::string player = testing::dev_access_token(f, kPlayerEmail);
  const std::string published = testing::seeded_game_id(f, "hollow-signal");
  const std::string id = "0190a3b4-1c2d-4e3f-8a9b-0c1d2e3f4a5b";
  struct Case {
    std::string name;
    std::string head;  // up to the blank line
    std::string answer;
  };
  const std::string length = "Content-Length: " + std::to_string(16u << 20) + "\r\n";
  const Case cases[] = {
      {"media at a forged address",
       "PUT /storage/media/" + id + "?expires=9999999999&signature=forged HTTP/1.1\r\nContent-Type: video/mp4\r\n" +
           "Content-Length: " + std::to_string(200u << 20) + "\r\n",
       "HTTP/1.1 403"},
      {"media longer than declared",
       "PUT " + clip.path + " HTTP/1.1\r\nContent-Type: video/mp4\r\nContent-Length: 1001\r\n", "HTTP/1.1 400"},
      {"media of another type",
       "PUT " + clip.path + " HTTP/1.1\r\nContent-Type: video/webm\r\nContent-Length: 1000\r\n", "HTTP/1.1 400"},
      {"a chunk at a forged address",
       "PUT /storage/chunks/" + std::string(64, 'a') + "?build=" + id +
           "&expires=9999999999&signature=forged HTTP/1.1\r\n" + length,
       "HTTP/1.1 403"},
      {"a declaration without a token", "POST /v1/games/" + published + "/builds HTTP/1.1\r\n" + length,
       "HTTP/1.1 401"},
      {"a declaration by a player of no studio",
       "POST /v1/games/" + published + "/builds HTTP/1.1\r\nAuthorization: Bearer " + player + "\r\n" + length,
       "HTTP/1.1 403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the head is sent: the answer comes without the body.
    const int fd = testing::connect_loopback(testing::port_of(f.service().api_base()));
    testing::send_text(fd, c.head + "Host: x\r\n\r\n");
    const testing::Received r = testing::receive_until_closed(fd);
    ::close(fd);
    EXPECT_TRUE(r.text.starts_with(c.answer)) << r.text.substr(0, 300);
    EXPECT_TRUE(r.closed);
  }
}

TEST(BodyLimitsTest, media_is_stored_only_when_its_body_is_what_was_declared) {
  ServiceFixture f;
  auto creator = f.signed_in(kCreatorEmail);
  const std::string game = testing::draft_game(*creator);
  const std::string png = "\x89PNG\r\n\x1a\n";
  struct Case {
    std::string name;
    std::string kind;
    std::string type;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"an image", "cover", "image/png", png + std::string(5000, 'p'), 200},
      {"an image of another type", "cover", "image/jpeg", png + std::string(5000, 'p'), 400},
      {"a clip", "clip", "video/webm", std::string(300'000, 'v'), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MediaUpload upload = media_upload(f, *creator, game, c.kind, c.type, c.body.size());
    auto put = f.raw_api().Put(upload.path, c.body, c.type);
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, c.status) << put->body;
    auto complete =
        service::request_json(*creator, "POST", "/v1/workshop/games/" + game + "/media/" + upload.id + "/complete",
                              nlohmann::json::object());
    if (c.status == 200) {
      ASSERT_TRUE(complete) << describe(complete.error());
      EXPECT_EQ((*complete)["kind"], c.kind);
    } else {
      EXPECT_FALSE(complete);
    }
  }
}

// A body that arrives while its media is completed or deleted is dropped:
// the file stays the one that was completed, or gone with its media.
TEST(BodyLimitsTest, media_completed_or_deleted_while_its_body_arrives_keeps_its_file) {
  ServiceFixture f;
  auto creator = f.signed_in(kCreatorEmail);
  const std::string game = testing::draft_game(*creator);
  httplib::Client owner = f.raw_api();
  owner.set_bearer_token_auth(testing::dev_access_token(f, kCreatorEmail));
  const std::filesystem::path media = f.root() / "data" / "media";
  struct Case {
    std::string name;
    bool uploaded_first;
    std::string meanwhile;  // the method of the request made while the body arrives
    int meanwhile_status;
    std::string answer;
  };
  const Case cases[] = {
      {"completed", true, "POST", 200, "HTTP/1.1 409"},
      {"deleted", false, "DELETE", 204, "HTTP/1.1 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first(1000, 'a');
    const MediaUpload upload = media_upload(f, *creator, game, "clip", "video/mp4", first.size());
    const std::string media_path = "/v1/workshop/games/" + game + "/media/" + upload.id;
    if (c.uploaded_first) {
      auto put = f.raw_api().Put(upload.path, first, "video/mp4");
      ASSERT_TRUE(put);
      ASSERT_EQ(put->status, 200) << put->body;
    }
    const int fd = testing::connect_loopback(testing::port_of(f.service().api_base()));
    testing::send_text(fd, "PUT " + upload.path + " HTTP/1.1\r\nHost: x\r\nContent-Type: video/mp4\r\n" +
                               "Content-Length: 1000\r\n\r\n" + std::string(500, 'b'));
    // The body is being received once its temporary file exists.
    for (int i = 0; i < 12000 && !receiving(f, upload.id); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(receiving(f, upload.id));
    auto meanwhile = c.meanwhile == "POST" ? owner.Post(media_path + "/complete", "{}", "application/json")
                                           : owner.Delete(media_path);
    ASSERT_TRUE(meanwhile);
    EXPECT_EQ(meanwhile->status, c.meanwhile_status) << meanwhile->body;
    testing::send_text(fd, std::string(500, 'b'));
    const std::string answer = testing::receive_answer(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with(c.answer)) << answer.substr(0, 300);
    if (c.uploaded_first) {
      EXPECT_EQ(read_file(media / upload.id), first);
    } else {
      EXPECT_FALSE(std::filesystem::exists(media / upload.id));
    }
  }
}

// A completion or a delete that lands once a body has arrived whole, while
// the upload flushes it, comes before or after the upload's placing, never
// between its last check and the rename: a completed upload keeps the file
// it was completed with, and a deleted one leaves none. Another writer
// holds the database meanwhile and makes the completion or the delete, so
// that it lands in that window every time.
TEST(BodyLimitsTest, media_completed_or_deleted_while_its_body_is_placed_keeps_its_file) {
  ServiceFixture f;
  auto creator = f.signed_in(kCreatorEmail);
  const std::string game = testing::draft_game(*creator);
  const std::filesystem::path media = f.root() / "data" / "media";
  struct Case {
    std::string name;
    bool uploaded_first;
    std::string meanwhile;  // what the other writer does, as the route would
    std::string answer;
  };
  const Case cases[] = {
      {"completed", true, "UPDATE media SET ready = 1, url = '/media/uploads/' || id WHERE id = ?", "HTTP/1.1 409"},
      {"deleted", false, "DELETE FROM media WHERE id = ?", "HTTP/1.1 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first(1000, 'a');
    const MediaUpload upload = media_upload(f, *creator, game, "clip", "video/mp4", first.size());
    if (c.uploaded_first) {
      auto put = f.raw_api().Put(upload.path, first, "video/mp4");
      ASSERT_TRUE(put);
      ASSERT_EQ(put->status, 200) << put->body;
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((f.root() / "data" / "velmarix.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const int fd = testing::connect_loopback(testing::port_of(f.service().api_base()));
    testing::send_text(fd, "PUT " + upload.path + " HTTP/1.1\r\nHost: x\r\nContent-Type: video/mp4\r\n" +
                               "Content-Length: 1000\r\n\r\n" + std::string(1000, 'b'));
    // The whole body is in its temporary file; the upload is given time to
    // answer before the other writer lets go, as it would if it did not
    // wait for the database.
    for (int i = 0; i < 12000 && receiving(f, upload.id) != 1000u; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pollfd answered{fd, POLLIN, 0};
    (void)::poll(&answered, 1, 300);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other, c.meanwhile.c_str(), -1, &statement, nullptr), SQLITE_OK);
    sqlite3_bind_text(statement, 1, upload.id.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    const std::string answer = testing::receive_answer(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with(c.answer)) << answer.substr(0, 300);
    if (c.uploaded_first) {
      EXPECT_EQ(read_file(media / upload.id), first);
    } else {
      EXPECT_FALSE(std::filesystem::exists(media / upload.id));
    }
  }
}

}  // namespace
}  // namespace velmarix::local_service
