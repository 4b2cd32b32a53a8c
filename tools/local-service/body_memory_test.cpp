// The service's memory under hostile bodies, measured on the program itself:
// each body is as large as its route accepts (or far larger) and built to
// take the most memory once read (empty objects, members, numbers, strings),
// on routes that need no account and on the declaration of a build, whose
// limit is the largest of the JSON routes. The service must stay up, its peak
// resident set (reset before each body) must stay within a small multiple of
// what the route accepts, and it must give the memory back afterwards. The
// figures are printed beside those of a plain request.
//
// On the routes with the largest bodies (media, chunks, declarations), 64
// clients at once send a body at the route's limit that the service must
// refuse (a forged address, no token, a caller who may not publish): the
// growth they cause is printed beside that of one accepted clip of 200 MiB.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "local-service/seed.hpp"
#include "local-service/testing/memory_figures.hpp"
#include "local-service/testing/raw_http.hpp"
#include "local-service/testing/service_program.hpp"
#include "local-service/testing/wide_json.hpp"

namespace velmarix::local_service {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1u << 20;

using testing::ServiceProgram;

// {"a":[item,item,...]} of at most `size` bytes.
std::string wide_array(std::size_t size, const std::string& item) {
  return R"({"a":)" + testing::wide_array(size - 6, item) + "}";
}

using testing::wide_object;

TEST(BodyMemoryTest, hostile_bodies_take_a_small_multiple_of_what_their_route_accepts) {
  if (!testing::kMemoryFiguresHold) GTEST_SKIP() << testing::kNoMemoryFigures;
  ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
  ASSERT_TRUE(svc.started());
  auto client = svc.client();
  const httplib::Headers none;

  // A creator, for the declaration of a build of a seeded game.
  const std::string creator_token = svc.access_token(kCreatorEmail);
  ASSERT_FALSE(creator_token.empty());
  const httplib::Headers creator = {{"Authorization", "Bearer " + creator_token}};
  auto game = client.Get("/v1/publish/games/hollow-signal", creator);
  ASSERT_TRUE(game && game->status == 200);
  const std::string declare = "/v1/games/" + nlohmann::json::parse(game->body)["id"].get<std::string>() + "/builds";

  constexpr std::size_t kEvents = 256u << 10;  // the limits of the routes below
  constexpr std::size_t kForm = 64u << 10;
  constexpr std::size_t kDeclaration = (16u << 20) + (64u << 10);
  struct Case {
    std::string name;
    std::string path;
    const httplib::Headers* headers;
    std::string body;
    std::size_t limit;  // what the route accepts
  };
  const std::string event = R"({"events":[{"id":"0190a3b4-1c2d-7e3f-8a9b-0c1d2e3f4a5b","name":"game.viewed",)"
                            R"("occurred_at":"2026-01-01T00:00:00Z","source":"web","consent_analytics":false,)"
                            R"("consent_ads":false,"props":{}}]})";
  std::vector<Case> cases;
  cases.push_back({"plain event batch", "/v1/events", &none, event, kEvents});
  for (const auto& [path, limit] : {std::pair<std::string, std::size_t>{"/v1/events", kEvents},
                                    {"/v1/dev/login", kForm},
                                    {"/v1/auth/client/token", kForm}}) {
    cases.push_back({"empty objects", path, &none, wide_array(limit, "{}"), limit});
    cases.push_back({"empty arrays", path, &none, wide_array(limit, "[]"), limit});
    cases.push_back({"members", path, &none, wide_object(limit), limit});
    cases.push_back({"numbers", path, &none, wide_array(limit, "1"), limit});
    cases.push_back({"empty strings", path, &none, wide_array(limit, R"("")"), limit});
    cases.push_back({"long strings", path, &none, wide_array(limit, "\"" + std::string(1000, 'x') + "\""), limit});
  }
  // What the service was once sent: 64 MiB of empty objects, refused unread.
  cases.push_back({"64 MiB of empty objects", "/v1/events", &none, wide_array(64 * kMiB, "{}"), kEvents});
  cases.push_back({"empty objects", declare, &creator, wide_array(kDeclaration, "{}"), kDeclaration});
  cases.push_back({"numbers", declare, &creator, wide_array(kDeclaration, "1"), kDeclaration});
  cases.push_back({"members", declare, &creator, wide_object(kDeclaration), kDeclaration});

  // Each worker's first request sets up its arena: warm them up with plain
  // requests, so that the baseline holds what any request leaves.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(svc.client().Post("/v1/events", event, "text/plain"));
  std::this_thread::sleep_for(500ms);
  const std::size_t baseline = svc.status_bytes("VmRSS");
  // What the service may keep after a request, above the baseline.
  constexpr std::size_t kHeld = 16 * kMiB;
  std::printf("%-26s %-26s %9s %6s %10s %10s %7s\n", "body", "route", "size", "status", "peak+ MiB", "after+ MiB",
              "peak/limit");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " on " + c.path);
    const std::size_t before = svc.status_bytes("VmRSS");
    svc.reset_peak();
    auto answer = svc.client().Post(c.path, *c.headers, c.body, "text/plain");
    // A body over its route's limit is refused unread: a client that writes
    // it whole before it reads may find the connection reset instead of the
    // 413, once the service stopped taking in what it sends.
    const bool over = c.body.size() > c.limit;
    ASSERT_TRUE(answer || over) << httplib::to_string(answer.error());
    // Memory given back once the service has finished the request, which a
    // busy machine may hold up: looked at until it is (the bound only ends
    // a wait for memory that is never given back).
    std::size_t after = svc.status_bytes("VmRSS");
    for (auto until = std::chrono::steady_clock::now() + 120s;
         after > baseline + kHeld && std::chrono::steady_clock::now() < until; after = svc.status_bytes("VmRSS")) {
      std::this_thread::sleep_for(50ms);
    }
    const std::size_t peak = svc.status_bytes("VmHWM");
    const double growth = peak > before ? static_cast<double>(peak - before) : 0.0;
    const double held = after > baseline ? static_cast<double>(after - baseline) : 0.0;
    const int status = answer ? answer->status : 0;
    std::printf("%-26s %-26.26s %9zu %6d %10.1f %10.1f %7.2f\n", c.name.c_str(), c.path.c_str(), c.body.size(), status,
                growth / kMiB, held / kMiB, growth / static_cast<double>(c.limit));
    if (over) {
      EXPECT_TRUE(!answer || status == 413) << status;
    } else {
      EXPECT_TRUE(status == 200 || status == 400 || status == 413 || status == 422)
          << status << " " << answer->body.substr(0, 200);
    }
    EXPECT_LE(growth, 6.0 * static_cast<double>(c.limit) + 2.0 * kMiB);
    EXPECT_LE(held, static_cast<double>(kHeld));
    ASSERT_TRUE(svc.running());
  }
  auto plain = svc.client().Post("/v1/events", event, "text/plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
}

// Sends a request's head and `length` bytes of `body` over a socket of its
// own, and reads what the service answers: "" when it reset the connection
// before it answered.
std::string send_whole(int port, const std::string& head, const std::string& body, std::size_t length) {
  const int fd = testing::connect_loopback(port, 120s);
  testing::send_text(fd, head);
  for (std::size_t sent = 0; sent < length;) {
    const ssize_t n = ::send(fd, body.data() + sent, std::min<std::size_t>(length - sent, 1u << 20), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer = testing::receive_until_closed(fd).text;
  ::close(fd);
  return answer;
}

TEST(BodyMemoryTest, many_large_bodies_refused_at_once_take_less_than_one_accepted) {
  if (!testing::kMemoryFiguresHold) GTEST_SKIP() << testing::kNoMemoryFigures;
  ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
  ASSERT_TRUE(svc.started());
  auto client = svc.client();
  const std::string creator_token = svc.access_token(kCreatorEmail);
  const std::string player = svc.access_token(kPlayerEmail);
  ASSERT_FALSE(creator_token.empty() || player.empty());
  const httplib::Headers creator = {{"Authorization", "Bearer " + creator_token}};
  auto game = client.Get("/v1/publish/games/hollow-signal", creator);
  ASSERT_TRUE(game && game->status == 200);
  const std::string declare = "/v1/games/" + nlohmann::json::parse(game->body)["id"].get<std::string>() + "/builds";

  // A clip for a draft game of the creator's studio.
  auto me = client.Get("/v1/me", creator);
  ASSERT_TRUE(me && me->status == 200);
  const nlohmann::json draft = {{"studio_id", nlohmann::json::parse(me->body)["studios"][0]["id"]},
                                {"title", "Clip Test"},
                                {"short_description", "A game for a clip."},
                                {"genre", "Puzzle"},
                                {"session_minutes", 20},
                                {"modes", {"solo"}},
                                {"price_cents", 0},
                                {"currency", "EUR"},
                                {"content_rating", {{"descriptors", nlohmann::json::array()}}}};
  auto made = client.Post("/v1/workshop/games", creator, draft.dump(), "application/json");
  ASSERT_TRUE(made && made->status == 201) << (made ? made->body : "");
  constexpr std::size_t kClip = 200 * kMiB;
  auto address =
      client.Post("/v1/workshop/games/" + nlohmann::json::parse(made->body)["id"].get<std::string>() +
                      "/media/upload-url",
                  creator, nlohmann::json{{"kind", "clip"}, {"content_type", "video/mp4"}, {"size", kClip}}.dump(),
                  "application/json");
  ASSERT_TRUE(address && address->status == 200) << (address ? address->body : "");
  const std::string clip_url = nlohmann::json::parse(address->body)["url"];
  const std::string clip_path = clip_url.substr(clip_url.find("/storage/"));
  const int port = testing::port_of(svc.api_base());

  constexpr std::size_t kChunk = (16u << 20) + (64u << 10);
  const std::string id = "0190a3b4-1c2d-4e3f-8a9b-0c1d2e3f4a5b";
  const auto length = [](std::size_t n) { return "Content-Length: " + std::to_string(n) + "\r\n\r\n"; };
  struct Case {
    std::string name;
    std::string head;
    std::size_t size;
    int clients;
    std::string answer;  // how the answer begins
  };
  const Case cases[] = {
      {"media, forged address",
       "PUT /storage/media/" + id +
           "?expires=9999999999&signature=forged HTTP/1.1\r\nHost: x\r\n"
           "Content-Type: video/mp4\r\n" +
           length(kClip),
       kClip, 64, "HTTP/1.1 403"},
      {"chunk, forged address",
       "PUT /storage/chunks/" + std::string(64, 'a') + "?build=" + id +
           "&expires=9999999999&signature=forged HTTP/1.1\r\nHost: x\r\n" + length(kChunk),
       kChunk, 64, "HTTP/1.1 403"},
      {"declaration, no token", "POST " + declare + " HTTP/1.1\r\nHost: x\r\n" + length(kChunk), kChunk, 64,
       "HTTP/1.1 401"},
      {"declaration, a player",
       "POST " + declare + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + player + "\r\n" + length(kChunk), kChunk,
       64, "HTTP/1.1 403"},
      {"clip accepted", "PUT " + clip_path + " HTTP/1.1\r\nHost: x\r\nContent-Type: video/mp4\r\n" + length(kClip),
       kClip, 1, "HTTP/1.1 200"},
  };
  // One body for every client: the test's own memory stays flat.
  const std::string body(kClip, 'v');

  std::this_thread::sleep_for(500ms);
  std::printf("%-24s %7s %9s %8s %8s %10s\n", "bodies", "clients", "size", "answered", "reset", "peak+ MiB");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = svc.status_bytes("VmRSS");
    svc.reset_peak();
    std::atomic<int> answered = 0;
    std::atomic<int> reset = 0;
    std::atomic<int> other = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < c.clients; ++i) {
      clients.emplace_back([&] {
        const std::string answer = send_whole(port, c.head, body, c.size);
        if (answer.starts_with(c.answer)) {
          ++answered;
        } else if (answer.empty()) {
          ++reset;
        } else {
          ++other;
          ADD_FAILURE() << answer.substr(0, 300);
        }
      });
    }
    for (auto& t : clients) t.join();
    std::this_thread::sleep_for(200ms);
    const std::size_t peak = svc.status_bytes("VmHWM");
    const double growth = peak > before ? static_cast<double>(peak - before) : 0.0;
    std::printf("%-24s %7d %9zu %8d %8d %10.1f\n", c.name.c_str(), c.clients, c.size, answered.load(), reset.load(),
                growth / kMiB);
    if (c.clients == 1) {
      EXPECT_EQ(answered, 1);
    }
    // Whatever the bodies: far below one body at the route's limit.
    EXPECT_LE(growth, 64.0 * kMiB);
    ASSERT_TRUE(svc.running());
  }
}

}  // namespace
}  // namespace velmarix::local_service
