// An install that goes on with another build than the one an interrupted
// install was placing: the folder ends as the new build alone (with the
// player's own files), and an abandon that keeps the installed build takes
// what the interrupted one placed away as well.

#include "install/interrupted_build.hpp"

#include <gtest/gtest.h>

#include <map>
#include <span>

#include "base/blake3.hpp"
#include "base/time_text.hpp"
#include "content/testing/folder_chunk_source.hpp"
#include "content/testing/signed_install.hpp"
#include "content/testing/test_build.hpp"
#include "content/write_file_atomic.hpp"
#include "install/install.hpp"
#include "install/install_records.hpp"
#include "install/testing/install_fixture.hpp"
#include "install/uninstall.hpp"
#include "install/verify.hpp"

namespace velmarix::install {
namespace {

namespace fs = std::filesystem;
using content::testing::random_content;
using content::testing::write_all;
using testing::build_from;
using testing::FileMap;
using testing::game_files;

// The files below the game folder (outside `.velmarix`) by path, each with
// the hash of its bytes: what differs shows as a path, not as the bytes.
std::map<std::string, std::string> digests(const FileMap& files) {
  std::map<std::string, std::string> out;
  for (const auto& [path, bytes] : files) out[path] = base::blake3_hex(std::string_view(bytes));
  return out;
}

constexpr const char* kPlaced = "c3c3c3c3-0000-4000-8000-000000000003";
constexpr const char* kNext = "d4d4d4d4-0000-4000-8000-000000000004";

// The build a first install starts from, or the one installed before an update.
FileMap installed_files() {
  return {{"bin/game.exe", random_content(4000, 1)},
          {"data/shared.pak", random_content(3000, 2)},
          {"data/old.pak", random_content(2000, 3)}};
}

// The build whose placing was interrupted: files of its own (one in a folder
// of its own), a new version of a file the installed build has and the next
// build lacks, and one the next build keeps unchanged.
FileMap placed_files() {
  return {{"bin/game.exe", random_content(4000, 11)},      {"data/shared.pak", random_content(3000, 2)},
          {"data/old.pak", random_content(2000, 13)},      {"extra/one.pak", random_content(1500, 14)},
          {"extra/deep/two.pak", random_content(900, 15)}, {"config/settings.ini", "volume=9\n"}};
}

FileMap next_files() {
  return {{"bin/game.exe", random_content(4000, 21)},
          {"data/shared.pak", random_content(3000, 2)},
          {"data/new.pak", random_content(2500, 22)}};
}

// The folder as a kill during the placing of `placed` leaves it: the files
// already moved in hold that build's bytes, and pending.json names it.
void leave_interrupted(const fs::path& dir, const content::VerifiedManifest& placed, const FileMap& files) {
  for (const auto& [path, bytes] : files) write_all(dir / path, bytes);
  const Pending pending{placed.envelope, "stable", base::utc_now_text()};
  ASSERT_TRUE(content::write_file_atomic(state_dir_of(dir) / kPendingFileName, pending_to_json(pending)));
}

TEST(InterruptedBuild, the_next_build_leaves_the_folder_as_itself_plus_the_players_files) {
  struct Case {
    const char* name;
    bool installed_first;
    // What the kill left placed of the interrupted build, by path.
    std::vector<std::string> placed;
    // The player's own files, at paths of the interrupted build or not.
    FileMap players;
  };
  const std::vector<Case> cases = {
      {"first install, every file placed",
       false,
       {"bin/game.exe", "data/old.pak", "extra/one.pak", "extra/deep/two.pak", "config/settings.ini"},
       {}},
      {"first install, a few placed", false, {"extra/deep/two.pak", "data/old.pak"}, {}},
      {"update, every file placed",
       true,
       {"bin/game.exe", "data/old.pak", "extra/one.pak", "extra/deep/two.pak", "config/settings.ini"},
       {}},
      {"update, the player's file at a path of the interrupted build",
       true,
       {"bin/game.exe", "extra/deep/two.pak"},
       {{"extra/one.pak", "mine"}, {"saves/slot1", "also mine"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::InstallFixture f;
    content::testing::FolderChunkSource source(f.store);
    const auto first = build_from(f.store, testing::kBuildA, installed_files());
    const auto placed = build_from(f.store, kPlaced, placed_files(), {"config/settings.ini"});
    const auto next = content::testing::signed_locally(build_from(f.store, kNext, next_files()));
    if (c.installed_first) {
      ASSERT_TRUE(install_build(f.dir, first, source, testing::install_options()));
    } else {
      fs::create_directories(state_dir_of(f.dir));
    }
    FileMap left;
    for (const auto& path : c.placed) left[path] = placed_files().at(path);
    leave_interrupted(f.dir, placed, left);
    for (const auto& [path, bytes] : c.players) write_all(f.dir / path, bytes);

    auto report = install_build(f.dir, next, source, testing::install_options());
    ASSERT_TRUE(report) << report.error().message();

    FileMap expected = next_files();
    expected.insert(c.players.begin(), c.players.end());
    EXPECT_EQ(digests(game_files(f.dir)), digests(expected));
    EXPECT_EQ(fs::exists(f.dir / "extra"), c.players.contains("extra/one.pak"));
    auto keys = content::testing::local_trusted_keys();
    auto verified = verify_install(f.dir, keys, true);
    ASSERT_TRUE(verified) << verified.error().message();
    EXPECT_TRUE(verified->mismatched.empty());
    EXPECT_TRUE(verified->missing.empty());
  }
}

// The next build's run stopped in its turn (here by a source that has none of
// its chunks) and the channel moved on once more: each run takes away what
// the build its pending record names placed, so the folder still ends as
// the newest build.
TEST(InterruptedBuild, a_chain_of_interrupted_builds_ends_as_the_last_one) {
  testing::InstallFixture f;
  content::testing::FolderChunkSource source(f.store);
  content::testing::FolderChunkSource nothing(f.tmp.path() / "no-chunks");
  const auto placed = build_from(f.store, kPlaced, placed_files(), {"config/settings.ini"});
  const auto next = build_from(f.store, kNext, next_files());
  const FileMap third_files = {{"bin/game.exe", random_content(4000, 31)}, {"data/third.pak", random_content(700, 32)}};
  const auto third = build_from(f.store, testing::kBuildB, third_files);
  fs::create_directories(state_dir_of(f.dir));
  leave_interrupted(f.dir, placed, placed_files());

  ASSERT_FALSE(install_build(f.dir, next, nothing, testing::install_options()));
  auto pending = read_pending(f.dir);
  ASSERT_TRUE(pending && *pending);
  ASSERT_EQ((*pending)->envelope.manifest, next.envelope.manifest);
  // What the next build's placing would have moved in before a kill.
  for (const char* path : {"data/new.pak", "bin/game.exe"}) write_all(f.dir / path, next_files().at(path));

  ASSERT_TRUE(install_build(f.dir, third, source, testing::install_options()));
  EXPECT_EQ(digests(game_files(f.dir)), digests(third_files));
}

TEST(InterruptedBuild, an_abandon_keeping_the_installed_build_removes_what_the_interrupted_one_placed) {
  testing::InstallFixture f;
  content::testing::FolderChunkSource source(f.store);
  const auto first = build_from(f.store, testing::kBuildA, installed_files());
  const auto placed = build_from(f.store, kPlaced, placed_files(), {"config/settings.ini"});
  ASSERT_TRUE(install_build(f.dir, first, source, testing::install_options()));
  leave_interrupted(f.dir, placed,
                    {{"extra/one.pak", placed_files().at("extra/one.pak")},
                     {"data/old.pak", placed_files().at("data/old.pak")}});
  write_all(f.dir / "saves/slot1", "mine");

  auto kept = abandon_install(f.dir);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_TRUE(*kept);
  FileMap expected = installed_files();
  expected.erase("data/old.pak");  // the interrupted build's bytes were there: a repair fetches it
  expected["saves/slot1"] = "mine";
  EXPECT_EQ(digests(game_files(f.dir)), digests(expected));
  auto removed = remove_installation(f.dir);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(digests(game_files(f.dir)), digests(FileMap{{"saves/slot1", "mine"}}));
}

}  // namespace
}  // namespace velmarix::install
