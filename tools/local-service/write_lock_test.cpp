// Another writer holding the database past the service's wait (another
// process, the review command, a long write): a change answers 503 with
// Retry-After and writes nothing, a request that only reads is answered
// meanwhile, and the change sent again once the writer let go is made whole.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/uuid.hpp"
#include "local-service/seed.hpp"
#include "local-service/testing/database_rows.hpp"
#include "local-service/testing/service_fixture.hpp"

namespace velmarix::local_service {
namespace {

using testing::ServiceFixture;

// What each write below would add: the rows of the tables it writes.
std::vector<std::string> counts(const std::filesystem::path& db) {
  std::vector<std::string> out;
  for (const char* table : {"purchases", "library", "studios", "studio_members", "events", "clients"}) {
    out.push_back(table + std::string(" ") +
                  testing::database_rows(db, std::string("SELECT count(*) FROM ") + table).at(0).at(0));
  }
  return out;
}

// Holds the write lock of the database file on a connection of its own.
class WriteLock {
 public:
  explicit WriteLock(const std::filesystem::path& db) {
    EXPECT_EQ(sqlite3_open(db.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~WriteLock() { release(); }
  void release() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(WriteLockTest, writes_answer_503_and_write_nothing_while_reads_are_answered) {
  ServiceFixture f;
  const auto db = f.root() / "data" / "velmarix.db";
  const std::string token = testing::dev_access_token(f, kPlayerEmail);
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  const auto game = testing::database_rows(
      db,
      "SELECT id FROM games WHERE status = 'released' AND price_cents > 0 AND id NOT IN (SELECT game_id FROM "
      "library JOIN users ON users.id = library.user_id WHERE users.email = ?) ORDER BY slug LIMIT 1",
      {kPlayerEmail});
  ASSERT_EQ(game.size(), 1u);
  const std::string purchase = nlohmann::json{{"game_id", game[0][0]}}.dump();
  const nlohmann::json event = testing::usage_event("client.first_opened", base::new_uuid_v7());
  struct Write {
    const char* what;
    std::function<httplib::Result(httplib::Client&)> send;
  };
  const std::vector<Write> writes =
      {
          {"purchase",
           [&](httplib::Client& c) {
    httplib::Headers h = auth;
    h.emplace("Idempotency-Key", "busy-purchase");
    return c.Post("/v1/library", h, purchase, "application/json");
           }},
          {"studio",
           [&](httplib::Client& c) {
    return c.Post("/v1/studios", auth, nlohmann::json{{"name", "Held Studio"}}.dump(), "application/json");
           }},
                           {"events",
                            [&](httplib::Client& c) {
    return c.Post("/v1/events", auth, nlohmann::json{{"events", {event}}}.dump(), "application/json");
                            }},
      };
  const auto before = counts(db);

  WriteLock lock(db);
  std::atomic<int> finished = 0;
  std::vector<std::future<httplib::Result>> sent;
  for (const auto& w : writes) {
    sent.push_back(std::async(std::launch::async, [&f, &w, &finished] {
      auto c = f.raw_api();
      c.set_read_timeout(std::chrono::seconds(60));
      auto r = w.send(c);
      ++finished;
      return r;
    }));
  }
  // Give the writes time to reach their wait; the reads that follow must not
  // join it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto reader = f.raw_api();
  for (const char* path : {"/v1/showcase", "/v1/library", "/v1/me"}) {
    auto r = reader.Get(path, auth);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path << ": " << r->body;
  }
  EXPECT_EQ(finished.load(), 0) << "a read waited for a write that waited for the lock";

  for (std::size_t i = 0; i < writes.size(); ++i) {
    auto r = sent[i].get();
    ASSERT_TRUE(r) << writes[i].what;
    EXPECT_EQ(r->status, 503) << writes[i].what << ": " << r->body;
    EXPECT_EQ(r->get_header_value("Retry-After"), "1") << writes[i].what;
    EXPECT_EQ(nlohmann::json::parse(r->body)["error"]["code"], "service_busy") << writes[i].what;
  }
  lock.release();
  EXPECT_EQ(counts(db), before);

  // Sent again, each is made whole.
  auto again = f.raw_api();
  for (const auto& w : writes) {
    auto r = w.send(again);
    ASSERT_TRUE(r) << w.what;
    EXPECT_LT(r->status, 300) << w.what << ": " << r->body;
  }
  EXPECT_EQ(testing::database_rows(db,
                                   "SELECT purchases.status, library.acquisition FROM purchases JOIN library ON "
                                   "library.user_id = purchases.user_id AND library.game_id = purchases.game_id "
                                   "WHERE purchases.idempotency_key = 'busy-purchase'"),
            (std::vector<std::vector<std::string>>{{"paid", "purchase"}}));
}

// What time alone changes falls due while another writer holds the
// database: both hosts go on answering reads, which see the change already
// (a scheduled release, an upload left a day without a chunk), and the
// first write once the lock is let go stores it.
TEST(WriteLockTest, a_change_falling_due_under_another_writer_is_read_at_once_and_stored_by_the_next_write) {
  ServiceFixture f;
  const auto db = f.root() / "data" / "velmarix.db";
  const httplib::Headers creator = {{"Authorization", "Bearer " + testing::dev_access_token(f, kCreatorEmail)}};
  const httplib::Headers player = {{"Authorization", "Bearer " + testing::dev_access_token(f, kPlayerEmail)}};
  const std::string hollow = testing::seeded_game_id(f, "hollow-signal");
  // An upload that the creator begins and leaves.
  const std::string build = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a50";
  testing::database_run(db,
                        "INSERT INTO builds (id, game_id, platform, version, manifest_id, status, channel, "
                        "install_size, download_size, created_at) VALUES (?, ?, 'linux-x86_64', '1', 'm', "
                        "'uploading', 'beta', 1, 1, strftime('%s', 'now') - 86400 + 60)",
                        {build, hollow});
  // Salt and Signal is released a minute from now (within the tokens' life).
  testing::database_run(db, "UPDATE games SET release_at = strftime('%s', 'now') + 60 WHERE slug = 'salt-and-signal'");
  auto api = f.raw_api();
  auto web = f.raw_web();
  api.set_read_timeout(std::chrono::seconds(60));
  web.set_read_timeout(std::chrono::seconds(60));
  auto status_of = [&](const std::string& path, const httplib::Headers& h, const char* key = "status") {
    auto r = api.Get(path, h);
    if (!r) return std::string("no answer");
    return std::to_string(r->status) + " " + (r->status == 200 ? nlohmann::json::parse(r->body)[key].dump() : "");
  };
  EXPECT_EQ(status_of("/v1/games/salt-and-signal", player), "404 ");
  EXPECT_EQ(status_of("/v1/builds/" + build, creator), "200 \"uploading\"");

  WriteLock lock(db);
  f.advance(120);
  EXPECT_NE(status_of("/v1/games/salt-and-signal", player, "released_at"), "200 null");
  EXPECT_EQ(status_of("/v1/games/salt-and-signal", player, "released_at").substr(0, 4), "200 ");
  auto page = web.Get("/g/salt-and-signal");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(status_of("/v1/builds/" + build, creator), "200 \"abandoned\"");
  auto stored = [&] {
    return testing::database_rows(
        db,
        "SELECT (SELECT status FROM games WHERE slug = 'salt-and-signal'), (SELECT released_at = release_at FROM "
        "games WHERE slug = 'salt-and-signal'), (SELECT status FROM builds WHERE id = ?)",
        {build});
  };
  EXPECT_EQ(stored(), (std::vector<std::vector<std::string>>{{"accepted", "", "uploading"}}));

  lock.release();
  auto consent =
      api.Put("/v1/me/consent", player,
              nlohmann::json{{"analytics", true}, {"ads", false}, {"diagnostics", false}}.dump(), "application/json");
  ASSERT_TRUE(consent);
  EXPECT_LT(consent->status, 300) << consent->body;
  EXPECT_EQ(stored(), (std::vector<std::vector<std::string>>{{"released", "1", "abandoned"}}));
}

}  // namespace
}  // namespace velmarix::local_service
