// The install list, its JSON, and the restart support.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "install/registry.hpp"
#include "downloads/testing/manager_fixture.hpp"

namespace velmarix::downloads {
namespace {

namespace fs = std::filesystem;
using testing::kBuild1;
using testing::kGame;
using testing::ManagerFixture;

// Gives each test the manager helpers it uses here (open, start, install, state_of, key), with
// gtest's fatal-failure checks.
struct InstallListTest : ::testing::Test, ManagerFixture {};

// The optional fields are left empty, and they still write null because the record marks them
// required. The counters write 0, and an empty list writes [].
TEST(InstallViewJson, writes_all_twelve_keys_with_nulls) {
  InstallView view{.game_id = "g",
                   .slug = "s",
                   .title = "T",
                   .channel = "stable",
                   .dir = "/games/s",
                   .state = InstallState::Queued{}};
  EXPECT_EQ(base::json::write(std::vector<InstallView>{view}),
            R"([{"game_id":"g","slug":"s","title":"T","channel":"stable","dir":"/games/s","state":{"status":"queued"},)"
            R"("version":null,"build_id":null,"bytes_done":0,"bytes_total":0,"bytes_per_second":0,"error":null}])");
  EXPECT_EQ(base::json::write(std::vector<InstallView>{}), "[]");
}

// Each variant writes its status name and then only its own keys. update_available puts
// download_bytes before version, and a downloading state whose waiting_for_network is false leaves
// that key out.
TEST(InstallViewJson, states_write_their_payload_in_order) {
  struct Case {
    InstallState state;
    const char* json;
  };
  const std::vector<Case> cases = {
      {InstallState::Queued{}, R"({"status":"queued"})"},
      {InstallState::Downloading{0.0}, R"({"status":"downloading","progress":0.0})"},
      {InstallState::Paused{0.25}, R"({"status":"paused","progress":0.25})"},
      {InstallState::Verifying{}, R"({"status":"verifying"})"},
      {InstallState::Installed{"1.2"}, R"({"status":"installed","version":"1.2"})"},
      {InstallState::UpdateAvailable{"2.0", 42},
       R"({"status":"update_available","download_bytes":42,"version":"2.0"})"},
      {InstallState::Running{}, R"({"status":"running"})"},
      {InstallState::NeedsRepair{}, R"({"status":"needs_repair"})"},
  };
  // install_status is the same conversion the InstallState codec uses inside an InstallView.
  for (const auto& c : cases) EXPECT_EQ(base::json::write(install_status(c.state)), c.json);
}

// Paused{1.0} must keep its fraction form as 1.0 in the text, and the error must write both its
// code and its text.
TEST(InstallViewJson, error_and_optional_texts) {
  InstallView view{.state = InstallState::Paused{1.0},
                   .version = "1.0",
                   .build_id = "b",
                   .error = ui::ui_error("download_interrupted", "Download interrupted.")};
  // ordered_json keeps the written key order, so each dump compares against the exact text.
  const auto json = nlohmann::ordered_json::parse(base::json::write(view));
  EXPECT_EQ(json["version"], "1.0");
  EXPECT_EQ(json["build_id"], "b");
  EXPECT_EQ(json["error"].dump(), R"({"code":"download_interrupted","text":"Download interrupted."})");
  EXPECT_EQ(json["state"].dump(), R"({"status":"paused","progress":1.0})");
}

// Titles compare as unsigned bytes: "Beta" (0x42) sorts before "Same" (0x53), which sorts before
// "alpha" and "beta" (0x61, 0x62). Equal titles then sort by channel: beta, demo, stable.
TEST_F(InstallListTest, sorted_by_title_then_channel_in_byte_order) {
  open();
  std::string id(kGame);
  int n = 0;
  for (const auto& [title, channel] : std::vector<std::pair<std::string, std::string>>{{"beta", "stable"},
                                                                                       {"alpha", "stable"},
                                                                                       {"Beta", "stable"},
                                                                                       {"Same", "stable"},
                                                                                       {"Same", "demo"},
                                                                                       {"Same", "beta"}}) {
    // Replacing the first byte with '0' to '5' gives each install its own game id, so the six
    // installs are six separate entries.
    id[0] = static_cast<char>('0' + n++);
    ASSERT_TRUE(manager->install(GameRef{id, "slug", title}, channel));
  }
  std::vector<std::string> order;
  for (const auto& v : manager->installs()) order.push_back(v.title + "/" + v.channel);
  EXPECT_EQ(order, (std::vector<std::string>{"Beta/stable", "Same/beta", "Same/demo", "Same/stable", "alpha/stable",
                                             "beta/stable"}));
}

TEST_F(InstallListTest, queued_first_install_has_no_version_and_zero_counters) {
  open();
  ASSERT_TRUE(manager->install(game(), "stable"));
  const auto views = manager->installs();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].state, InstallState(InstallState::Queued{}));
  EXPECT_FALSE(views[0].version);
  EXPECT_FALSE(views[0].build_id);
  EXPECT_EQ(views[0].bytes_total, 0u);
  // The folder of a first install is the library joined with the game's slug folder.
  EXPECT_EQ(views[0].dir, (library / "test-game").string());
}

// Only a Verifying entry blocks a restart. A queued install does not.
TEST_F(InstallListTest, restart_blockers_list_verifying_games) {
  open();
  ASSERT_TRUE(manager->install(game(), "stable"));
  EXPECT_TRUE(manager->restart_blockers().empty());
  manager->set_state(key(), InstallState::Verifying{});
  EXPECT_EQ(manager->restart_blockers(), std::vector<std::string>{"Test Game"});
}

// Sets the shutdown flag and wakes the idle worker, so its thread returns and join ends. The
// second call only sets the same flags again.
TEST_F(InstallListTest, stop_for_restart_with_an_idle_worker_ends_it_at_once) {
  start();
  manager->stop_for_restart();
  worker.join();
  manager->stop_for_restart();  // twice is harmless
  // A job queued afterwards waits for the next start.
  ASSERT_TRUE(manager->install(game(), "stable"));
  // No worker runs now, so the job stays Queued.
  EXPECT_TRUE(state_of(key())->is<InstallState::Queued>());
}

}  // namespace
}  // namespace velmarix::downloads
