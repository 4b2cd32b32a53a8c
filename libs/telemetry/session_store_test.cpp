/*
 * Drives the session store and its free functions against a temporary state folder and a test
 * clock. start() reopens both stores from that folder, so calling it again stands for a restart of
 * the client. The tests check the exact text of sessions.json, the queued events and the accounts
 * they are queued under, recovery after a restart, and the handling of a damaged file.
 */
#include "telemetry/session_store.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/slurp.hpp"
#include "platform/testing/temp_dir.hpp"
#include "telemetry/testing/test_clock.hpp"

namespace velmarix::telemetry {
namespace {

using platform::testing::slurp;
using platform::testing::TempDir;
namespace fs = std::filesystem;

using testing::TestClock;
// The expected file text shows this start time as 1760000000 for both timestamps.
constexpr std::int64_t kStoreNow = TestClock::kStart;

// Binary mode keeps the file's bytes exactly equal to the given text.
void write_text(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

class PlaySessionsTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  // A start of the client: both stores opened from the state folder.
  void start() {
    telemetry = Telemetry::open(dir.path(), "inst-1", "0.4.2", clock.clock());
    // Both stores share one clock, so stored times and event times come from the same test clock.
    store = SessionStore::open(dir.path(), clock.clock());
  }
  fs::path sessions_file() const { return dir.path() / "sessions.json"; }
  // The props of every queued event of this name.
  std::vector<nlohmann::json> events_named(std::string_view name) const {
    std::vector<nlohmann::json> out;
    for (const auto& q : telemetry->queued()) {
      // Whole envelopes are kept, so callers index "props", "game_id" and "build_id" themselves.
      if (q.event["name"] == name) out.push_back(q.event);
    }
    return out;
  }

  TempDir dir;
  TestClock clock;
  std::shared_ptr<Telemetry> telemetry;
  std::shared_ptr<SessionStore> store;
};

TEST_F(PlaySessionsTest, a_session_is_written_at_start_and_recorded_under_the_current_account) {
  telemetry->set_account("user-a");
  const std::string id = start_play_session(*store, *telemetry, "g-1", "b-1", "beta");
  ASSERT_EQ(id.size(), 36u);
  // Position 14 of the hyphenated text holds the UUID version digit.
  EXPECT_EQ(id[14], '7');
  // Keys appear in json_record's field order, and the account is the one current when the session
  // opened.
  EXPECT_EQ(
      slurp(sessions_file()),
      R"([{"id":")" + id +
          R"(","game_id":"g-1","build_id":"b-1","channel":"beta","account":"user-a","started_at":1760000000,"last_seen_at":1760000000}])");
  auto started = events_named("play.session_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["game_id"], "g-1");
  EXPECT_EQ(started[0]["build_id"], "b-1");
  EXPECT_EQ(started[0]["props"], (nlohmann::json{{"channel", "beta"}, {"play_session_id", id}}));
  EXPECT_EQ(telemetry->queued().back().account, "user-a");
}

TEST_F(PlaySessionsTest, an_ended_session_is_recorded_under_its_own_account_once) {
  telemetry->set_account("user-a");
  const std::string first = start_play_session(*store, *telemetry, "g-1", "b-1", "stable");
  const std::string second = start_play_session(*store, *telemetry, "g-2", "b-2", "demo");
  telemetry->set_account(std::nullopt);  // signed out while the game ran

  end_play_session(*store, *telemetry, first, 42, -1073741819, "crash");
  // The first end already took this id, so this call finds nothing and records nothing.
  end_play_session(*store, *telemetry, first, 1, 0, "exit");  // already ended: nothing
  end_play_session(*store, *telemetry, "never-opened", 1, 0, "exit");

  auto ended = events_named("play.session_ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["game_id"], "g-1");
  EXPECT_EQ(ended[0]["build_id"], "b-1");
  EXPECT_EQ(ended[0]["props"],
            (nlohmann::json{
                {"duration_s", 42}, {"end_reason", "crash"}, {"exit_code", -1073741819}, {"play_session_id", first}}));
  // The end is queued under user-a although no account is current.
  EXPECT_EQ(telemetry->queued().back().account, "user-a");

  // A fresh store read from disk shows that the file no longer lists the ended session.
  auto left = SessionStore::open(dir.path())->sessions();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, second);
}

TEST_F(PlaySessionsTest, sessions_left_open_are_closed_at_the_next_start) {
  telemetry->set_account("user-a");
  const std::string a = start_play_session(*store, *telemetry, "g-1", "b-1", "stable");
  clock.set(kStoreNow + 95);
  // The touch raises a's last_seen_at to start + 95, which becomes its duration at recovery.
  store->touch(a);
  telemetry->set_account("user-b");
  clock.set(kStoreNow + 100);
  // b is never touched, so last_seen_at equals started_at and its recovered duration is 0.
  const std::string b = start_play_session(*store, *telemetry, "g-2", "b-2", "beta");

  // The client ends here; the next start recovers both sessions.
  clock.set(kStoreNow + 5000);
  start();
  // user-c is current, yet each end event goes under the account stored with its session.
  telemetry->set_account("user-c");
  recover_play_sessions(*store, *telemetry);

  auto ended = events_named("play.session_ended");
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[0]["props"],
            (nlohmann::json{
                {"duration_s", 95}, {"end_reason", "recovered"}, {"exit_code", nullptr}, {"play_session_id", a}}));
  EXPECT_EQ(ended[1]["props"]["duration_s"], 0);
  EXPECT_EQ(ended[1]["props"]["play_session_id"], b);
  auto queued = telemetry->queued();
  // Recovery follows the order of opening, so a's event comes just before b's.
  EXPECT_EQ(queued[queued.size() - 2].account, "user-a");
  EXPECT_EQ(queued.back().account, "user-b");
  // Each take rewrote the file, and the last one left an empty array.
  EXPECT_EQ(slurp(sessions_file()), "[]");
  EXPECT_TRUE(store->sessions().empty());
}

TEST_F(PlaySessionsTest, a_clock_set_back_recovers_with_zero_duration) {
  write_text(sessions_file(),
             R"([{"id":"s1","game_id":"g","build_id":"b","channel":"stable","started_at":500,"last_seen_at":400}])");
  start();
  recover_play_sessions(*store, *telemetry);
  auto ended = events_named("play.session_ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["props"]["duration_s"], 0);
  // An element without "account" is read as having no account.
  EXPECT_EQ(telemetry->queued().back().account, std::nullopt);  // no "account" read as none
}

TEST_F(PlaySessionsTest, touch_of_an_unknown_id_still_rewrites_the_file_unchanged) {
  const std::string id = start_play_session(*store, *telemetry, "g-1", "b-1", "stable");
  const std::string before = slurp(sessions_file());
  // With the file removed, only the touch below can bring it back.
  fs::remove(sessions_file());
  clock.set(kStoreNow + 30);
  // The id is unknown, yet the touch still saves, restoring the same text.
  store->touch("not-open");
  EXPECT_EQ(slurp(sessions_file()), before);
  store->touch(id);
  EXPECT_EQ(store->sessions().at(0).last_seen_at, std::uint64_t(kStoreNow + 30));
}

TEST_F(PlaySessionsTest, a_sessions_file_that_does_not_parse_is_kept_aside) {
  const char* damaged[] = {
      R"([{"id":"s1","game_id":"g","build_id":"b","started_at":1,"last_seen_at":2}])",  // no "channel"
      R"([{"id":"s1","id":"s2","game_id":"g","build_id":"b","channel":"x","started_at":1,"last_seen_at":2}])",
      "[",
  };
  for (const char* text : damaged) {
    // Clearing the folder keeps an earlier case's copy from pushing this one to a numbered
    // ".damaged" name.
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
    write_text(sessions_file(), text);
    start();
    EXPECT_TRUE(store->sessions().empty()) << text;
    recover_play_sessions(*store, *telemetry);
    EXPECT_TRUE(events_named("play.session_ended").empty()) << text;
    EXPECT_EQ(slurp(dir.path() / "sessions.json.damaged"), text);
    // Its save writes a new sessions.json and leaves the set-aside copy alone.
    start_play_session(*store, *telemetry, "g", "b", "stable");
    EXPECT_EQ(slurp(dir.path() / "sessions.json.damaged"), text) << "never overwritten";
  }
}

}  // namespace
}  // namespace velmarix::telemetry
