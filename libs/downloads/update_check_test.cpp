// The update check against the channels' current builds.

#include "downloads/update_size.hpp"

#include <gtest/gtest.h>

#include "install/install_records.hpp"
#include "content/testing/test_build.hpp"
#include "downloads/testing/manager_fixture.hpp"

namespace velmarix::downloads {
namespace {

namespace fs = std::filesystem;
using content::DepotError;
using testing::kBuild1;
using testing::kBuild2;
using testing::kBuild3;
using testing::kGame;
using testing::ManagerFixture;

// Each test starts with kBuild1 installed as 1.0.0 and an empty UI log.
struct UpdateCheckTest : ::testing::Test, ManagerFixture {
  content::VerifiedManifest v1;

  void SetUp() override {
    v1 = publish(kBuild1, "1.0.0");
    install_current();
  }
};

TEST(UpdateSize, counts_stored_sizes_of_chunks_the_installed_build_lacks) {
  content::Manifest installed;
  // The third field is what gets summed: c and d are missing from installed, so 7 + 8 = 15, while
  // b is shared. A manifest against itself costs 0.
  installed.chunks = {{"a", 10, 5}, {"b", 10, 6}};
  content::Manifest latest;
  latest.chunks = {{"b", 10, 6}, {"c", 10, 7}, {"d", 10, 8}};
  EXPECT_EQ(update_download_bytes(installed, latest), 15u);
  EXPECT_EQ(update_download_bytes(latest, latest), 0u);
}

TEST_F(UpdateCheckTest, newer_build_shows_its_version_and_the_missing_chunks_stored_size) {
  // The salt changes the content of game.exe and b.pak while a.pak keeps its chunks, so only part
  // of the build is new; expected is computed the same way.
  const auto v2 = publish(kBuild2, "2.0.0", "changed");
  std::uint64_t expected = 0;
  std::set<std::string> have;
  for (const auto& c : v1.manifest.chunks) have.insert(c.hash);
  for (const auto& c : v2.manifest.chunks) {
    if (!have.contains(c.hash)) expected += c.stored_size;
  }
  // Both bounds make sure the case tells a partial download apart from none and from the whole
  // build.
  ASSERT_GT(expected, 0u);
  ASSERT_LT(expected, v2.manifest.download_size);
  manager->refresh();
  EXPECT_EQ(state_of(key()), InstallState(InstallState::UpdateAvailable{"2.0.0", expected}));
  EXPECT_EQ(ui->change_count(), 1u);
  // An available update leaves the recorded version at the build in place.
  EXPECT_EQ(manager->entry(key())->version, "1.0.0");  // still the build in place

  manager->refresh();  // nothing new: no event
  EXPECT_EQ(ui->change_count(), 1u);

  // Its build id equals the installed one, so the entry returns to Installed with a second event.
  backend->publish(kGame, "stable", v1);  // rolled back
  manager->refresh();
  EXPECT_EQ(state_of(key()), InstallState(InstallState::Installed{"1.0.0"}));
  EXPECT_EQ(ui->change_count(), 2u);
}

TEST_F(UpdateCheckTest, newer_build_of_the_same_chunks_costs_nothing) {
  // Without a salt the content, and so the chunks, match kBuild1; only the build id and version
  // differ.
  publish(kBuild2, "1.0.1");
  manager->refresh();
  EXPECT_EQ(state_of(key()), InstallState(InstallState::UpdateAvailable{"1.0.1", 0}));
}

TEST_F(UpdateCheckTest, build_sharing_no_chunk_costs_its_download_size) {
  // A single unrelated file shares no chunk with kBuild1, so the whole download size is expected.
  content::testing::TestBuild b(store, std::string(kBuild3));
  b.game(std::string(kGame)).version("3.0.0").file("other.bin", content::testing::random_content(7000, 99));
  const auto v3 = b.finish();
  backend->publish(kGame, "stable", v3);
  manager->refresh();
  EXPECT_EQ(state_of(key()), InstallState(InstallState::UpdateAvailable{"3.0.0", v3.manifest.download_size}));
}

TEST_F(UpdateCheckTest, failures_leave_games_alone_without_events) {
  backend->fail_latest(kGame, "stable", DepotError(DepotError::Network{"unreachable"}));
  manager->refresh();
  EXPECT_EQ(state_of(key()), InstallState(InstallState::Installed{"1.0.0"}));

  publish(kBuild2, "2.0.0", "x");
  // Removing the installed record makes read_installed fail, so the refresh skips the game even
  // though an update exists.
  fs::remove(install::state_dir_of(*manager->folder(kGame, "stable")) / "installed.json");
  manager->refresh();
  EXPECT_EQ(state_of(key()), InstallState(InstallState::Installed{"1.0.0"}));
  EXPECT_EQ(ui->change_count(), 0u);
  EXPECT_TRUE(ui->notices().empty());
}

TEST_F(UpdateCheckTest, game_that_starts_during_the_check_stays_running) {
  publish(kBuild2, "2.0.0", "x");
  // Holding makes refresh block inside latest_manifest; once it waits, the game turns Running, and
  // the released check must find that state and leave it.
  backend->hold_manifests();
  std::thread check([&] { manager->refresh(); });
  backend->wait_for_manifest_waiters(1);
  manager->set_state(key(), InstallState::Running{});
  backend->release_manifests();
  check.join();
  EXPECT_EQ(state_of(key()), InstallState(InstallState::Running{}));
  EXPECT_EQ(ui->change_count(), 0u);
}

// With no entries nothing is collected, so the backend is never asked.
TEST(UpdateCheckEmpty, no_installed_game_asks_nothing) {
  ManagerFixture f;
  f.open();
  f.manager->refresh();
  EXPECT_EQ(f.backend->latest_calls(), 0u);
  EXPECT_EQ(f.ui->change_count(), 0u);
}

}  // namespace
}  // namespace velmarix::downloads
