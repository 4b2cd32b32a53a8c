// The per-game operations: install, pause, resume, cancel, folder, the idle
// guard and uninstall.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "install/install_records.hpp"
#include "install/registry.hpp"
#include "content/testing/blocked_write.hpp"
#include "content/testing/test_build.hpp"
#include "downloads/job_files.hpp"
#include "downloads/testing/manager_fixture.hpp"

namespace velmarix::downloads {
namespace {

namespace fs = std::filesystem;
using content::testing::read_all;
using testing::kBuild1;
using testing::kGame;
using testing::kOtherGame;
using testing::ManagerFixture;

// installed() publishes build 1 on the fixture's backend and installs it, giving tests a game in
// the Installed state.
struct OperationsTest : ::testing::Test, ManagerFixture {
  void installed() {
    publish(kBuild1, "1.0.0");
    install_current();
  }
};

TEST_F(OperationsTest, install_folder_is_the_library_folder_and_the_default_name) {
  open();
  ASSERT_TRUE(manager->install(game(), "stable"));
  ASSERT_TRUE(manager->install(game(), "beta"));
  EXPECT_EQ(manager->folder(kGame, "stable"), library / "test-game");
  EXPECT_EQ(manager->folder(kGame, "beta"), library / "test-game-beta");
  auto registry = install::load_registry(state / "installs.json");
  ASSERT_EQ(registry->installs.size(), 2u);
  EXPECT_EQ(registry->installs[0],
            (install::InstallEntry{std::string(kGame), "test-game", "stable", "Test Game", library / "test-game"}));
  EXPECT_EQ(read_jobs(state / "jobs.json").size(), 2u);
  EXPECT_EQ(manager->queued_jobs().size(), 2u);
  EXPECT_TRUE(state_of(key())->is<InstallState::Queued>());
}

// The install-location check refuses the folder before the registry is touched. The error is also
// sent as exactly one notice, and no entry or installs.json is made.
TEST_F(OperationsTest, install_into_a_system_folder_is_refused_with_a_notice) {
  open();
  manager->set_library_dir(fs::path("/usr/games"));
  auto result = manager->install(game(), "stable");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "other");
  EXPECT_NE(result.error().text.find("refused install location"), std::string::npos);
  ASSERT_EQ(ui->notices().size(), 1u);
  EXPECT_EQ(ui->notices()[0].message, result.error());
  EXPECT_FALSE(fs::exists(state / "installs.json"));
  EXPECT_TRUE(manager->installs().empty());
}

// "Bad Slug" makes the default folder name fail. That path returns the error without sending a
// notice, unlike the location and registry failures.
TEST_F(OperationsTest, install_with_a_bad_slug_fails_without_a_notice) {
  open();
  auto result = manager->install(GameRef{std::string(kGame), "Bad Slug", "T"}, "stable");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "other");
  EXPECT_TRUE(ui->notices().empty());
}

// A known game that is not paused returns before any change: the title stays the first one and the
// UI is never told of a change.
TEST_F(OperationsTest, install_of_a_known_game_changes_nothing_unless_paused) {
  installed();
  stop();
  ASSERT_TRUE(manager->install(GameRef{std::string(kGame), "other-slug", "Other"}, "stable"));
  EXPECT_EQ(manager->entry(key())->game.title, "Test Game");
  EXPECT_EQ(ui->change_count(), 0u);

  manager->set_state(key(), InstallState::Paused{0.5});
  // A paused entry is resumed instead, and resume queues its recorded kind, or Install when the
  // entry records none.
  ASSERT_TRUE(manager->install(game(), "stable"));  // as resume: an install job
  EXPECT_EQ(manager->queued_jobs(), (std::vector<Job>{{key(), JobKind::Install}}));
}

// Pausing a queued game takes its progress from pause_progress() (0.0 here), counts the pause and
// removes only its own job from the queue. It also writes the key to paused.json.
TEST_F(OperationsTest, pause_of_a_queued_game_takes_it_out_of_the_queue) {
  open();
  ASSERT_TRUE(manager->install(game(), "stable"));
  ASSERT_TRUE(manager->install(game(), "beta"));
  ASSERT_TRUE(manager->pause(kGame, "stable"));
  auto e = manager->entry(key());
  EXPECT_EQ(e->state, InstallState(InstallState::Paused{0.0}));
  EXPECT_EQ(e->pause_count, 1u);
  EXPECT_EQ(manager->queued_jobs(), (std::vector<Job>{{key("beta"), JobKind::Install}}));
  EXPECT_EQ(read_paused(state / "paused.json"), std::vector<JobKey>{key()});

  // Resume queues the job again and rewrites paused.json as an empty list.
  ASSERT_TRUE(manager->resume(kGame, "stable"));
  EXPECT_EQ(manager->queued_jobs().size(), 2u);
  EXPECT_EQ(read_all(state / "paused.json"), "[]");
}

TEST_F(OperationsTest, resume_queues_the_paused_kind_or_install) {
  installed();
  stop();
  manager->set_state(key(), InstallState::Paused{0.0});
  // Enqueuing an Update over the paused entry sets its kind. Pausing and resuming must then bring
  // back Update, not the Install default.
  ASSERT_TRUE(manager->enqueue(key(), JobKind::Update));
  ASSERT_TRUE(manager->pause(kGame, "stable"));
  ASSERT_TRUE(manager->resume(kGame, "stable"));
  EXPECT_EQ(manager->queued_jobs(), (std::vector<Job>{{key(), JobKind::Update}}));
}

// Every guarded operation answers not_installed for an unknown key. cancel() returns quietly with
// no UI change and no paused.json written.
TEST_F(OperationsTest, unknown_games_answer_not_installed_and_cancel_succeeds_silently) {
  open();
  EXPECT_EQ(manager->pause(kGame, "stable").error().code, "not_installed");
  EXPECT_EQ(manager->resume(kGame, "stable").error().code, "not_installed");
  EXPECT_EQ(manager->folder(kGame, "stable").error().code, "not_installed");
  EXPECT_EQ(manager->check_idle(kGame, "stable").error().code, "not_installed");
  EXPECT_EQ(manager->uninstall(kGame, "stable").error().code, "not_installed");
  manager->cancel(kGame, "stable");
  EXPECT_EQ(ui->change_count(), 0u);
  EXPECT_FALSE(fs::exists(state / "paused.json"));
}

// Sets each state directly and checks check_idle: queued, downloading and verifying are busy,
// running asks to close the game first, and the other states are idle.
TEST_F(OperationsTest, idle_guard_by_state) {
  installed();
  stop();
  struct Case {
    InstallState state;
    std::string code;  // empty: idle
  };
  const std::vector<Case> cases = {
      {InstallState::Installed{"1"}, ""},  {InstallState::UpdateAvailable{"2", 10}, ""},
      {InstallState::Paused{0.5}, ""},     {InstallState::NeedsRepair{}, ""},
      {InstallState::Queued{}, "busy"},    {InstallState::Downloading{0.1}, "busy"},
      {InstallState::Verifying{}, "busy"}, {InstallState::Running{}, "close_game_first"},
  };
  for (const auto& c : cases) {
    manager->set_state(key(), c.state);
    auto idle = manager->check_idle(kGame, "stable");
    EXPECT_EQ(idle ? "" : idle.error().code, c.code) << c.state.status();
  }
}

// A clean uninstall deletes the folder, reports it not left, empties the registry and records
// game.uninstalled with the channel. Afterwards restart_blockers() is empty.
TEST_F(OperationsTest, uninstall_removes_files_registry_entry_and_records_it) {
  installed();
  const fs::path dir = *manager->folder(kGame, "stable");
  auto left = manager->uninstall(kGame, "stable");
  ASSERT_TRUE(left);
  EXPECT_FALSE(*left);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(manager->entry(key()));
  EXPECT_TRUE(install::load_registry(state / "installs.json")->installs.empty());
  EXPECT_EQ(event_names().back(), "game.uninstalled");
  EXPECT_EQ(events().back()["props"], (nlohmann::json{{"channel", "stable"}}));
  EXPECT_TRUE(manager->restart_blockers().empty());
}

TEST_F(OperationsTest, uninstall_of_a_folder_without_records_forgets_the_game) {
  installed();
  const fs::path dir = *manager->folder(kGame, "stable");
  // Without records the removal answers NotInstalled, so the uninstall keeps the folder for the
  // game and writes the kept file into the bookkeeping folder.
  fs::remove_all(install::state_dir_of(dir));
  auto left = manager->uninstall(kGame, "stable");
  ASSERT_TRUE(left);
  // Which files are the game's is no longer known: they stay, in a folder
  // left to the game.
  EXPECT_TRUE(*left);
  EXPECT_TRUE(fs::exists(install::state_dir_of(dir) / install::kKeptFileName));
  EXPECT_FALSE(manager->entry(key()));
}

TEST_F(OperationsTest, uninstall_of_a_busy_game_is_refused_with_a_notice) {
  installed();
  // Running makes check_idle refuse with close_game_first. The refusal is sent as a notice and the
  // entry is kept.
  manager->set_state(key(), InstallState::Running{});
  auto result = manager->uninstall(kGame, "stable");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "close_game_first");
  ASSERT_EQ(ui->notices().size(), 1u);
  EXPECT_TRUE(manager->entry(key()));
}

// An uninstall that does not end (the client stopped on the way, or a step
// failed) leaves the game listed as such, now and after a restart, never as
// installed with its files gone; uninstalling again finishes it. Here the
// registry cannot be written once the files are gone.
TEST_F(OperationsTest, an_uninstall_that_did_not_finish_is_listed_so_and_finished_by_another) {
  installed();
  const fs::path dir = *manager->folder(kGame, "stable");
  // Blocks writes to installs.json until reset. The files are removed first, then the registry
  // write fails, which marks the entry uninstall_unfinished.
  auto blocked = std::make_unique<content::testing::BlockedWrite>("installs.json");

  auto failed = manager->uninstall(kGame, "stable");
  ASSERT_FALSE(failed);
  EXPECT_EQ(state_of(key()), InstallState(InstallState::UninstallUnfinished{}));
  EXPECT_FALSE(fs::exists(dir / "bin/game.exe"));
  // Reopening reads the uninstall mark saved before removal began, so the game is still listed as
  // unfinished, and play answers not_ready.
  open();
  EXPECT_EQ(state_of(key()), InstallState(InstallState::UninstallUnfinished{}));
  EXPECT_EQ(manager->installs().at(0).state.status(), "uninstall_unfinished");
  auto play = Manager::play(manager, kGame, "stable");
  ASSERT_FALSE(play);
  EXPECT_EQ(play.error().code, "not_ready");

  // With writes allowed again, a second uninstall finishes. It clears jobs.json, and a later open
  // no longer lists the game.
  blocked.reset();
  auto again = manager->uninstall(kGame, "stable");
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_FALSE(manager->entry(key()));
  EXPECT_TRUE(read_jobs(state / "jobs.json").empty());
  open();
  EXPECT_FALSE(manager->entry(key()));
}

// While files are removed, nothing may write into the folder: every
// operation that would answers "busy" (or "not_installed" once it is gone).
TEST_F(OperationsTest, operations_during_an_uninstall_answer_busy) {
  {
    // A thousand files make the removal long enough for the polling loop below to catch it in
    // progress.
    content::testing::TestBuild b(store, std::string(kBuild1));
    b.game(std::string(kGame));
    for (int i = 0; i < 1000; ++i) b.file("f/" + std::to_string(i), "x" + std::to_string(i));
    backend->publish(kGame, "stable", b.finish());
  }
  start();
  ASSERT_TRUE(manager->install(game(), "stable"));
  ASSERT_TRUE(wait_for_state<InstallState::Installed>(key(), std::chrono::seconds(120)));
  ASSERT_TRUE(wait_idle());

  // The uninstall runs on another thread. The loop treats a non-empty restart_blockers() as
  // removal in progress and stops once the blockers are empty and the entry is gone.
  std::thread remover([&] { (void)manager->uninstall(kGame, "stable"); });
  int busy = 0;
  int refusals = 0;
  // The refusal cap bounds the loop should the entry never go away.
  while (refusals < 100000) {
    const auto blockers = manager->restart_blockers();
    if (blockers.empty()) {
      if (!manager->entry(key())) break;
      continue;
    }
    for (auto result : {manager->check_idle(kGame, "stable"), manager->resume(kGame, "stable"),
                        manager->enqueue(key(), JobKind::Verify)}) {
      ASSERT_FALSE(result);
      // not_installed is also accepted, because the entry can be erased between the blockers check
      // and these calls.
      EXPECT_TRUE(result.error().code == "busy" || result.error().code == "not_installed") << result.error().code;
      busy += result.error().code == "busy";
      ++refusals;
    }
    // cancel() must not disturb the uninstall: an entry marked uninstalling makes it return at
    // once.
    manager->cancel(kGame, "stable");
  }
  remover.join();
  EXPECT_GT(busy, 0);
  EXPECT_FALSE(manager->entry(key()));
  EXPECT_TRUE(manager->queued_jobs().empty());
}

// Eight threads install different games at once. Each must reach installs.json and jobs.json, so
// the registry update, done under its own lock, loses no entry.
TEST_F(OperationsTest, concurrent_installs_all_reach_installs_json) {
  open();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      std::string id(kOtherGame);
      // Replacing the first character with a digit gives each thread its own id, and the numbered
      // slug gives each its own folder.
      id[0] = static_cast<char>('0' + i);
      ASSERT_TRUE(manager->install(GameRef{id, "game-" + std::to_string(i), "G"}, "stable"));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(install::load_registry(state / "installs.json")->installs.size(), 8u);
  EXPECT_EQ(read_jobs(state / "jobs.json").size(), 8u);
}

}  // namespace
}  // namespace velmarix::downloads
