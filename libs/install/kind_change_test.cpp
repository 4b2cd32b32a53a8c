// Updates in which a path turns from a file into a folder or back.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "content/testing/folder_chunk_source.hpp"
#include "install/install.hpp"
#include "install/install_records.hpp"
#include "install/testing/install_fixture.hpp"

namespace velmarix::install {
namespace {

namespace fs = std::filesystem;
using content::testing::FolderChunkSource;
using content::testing::write_all;
using namespace velmarix::install::testing;

std::string installed_build(const fs::path& dir) {
  auto installed = read_installed(dir);
  if (!installed || !*installed) return "<none>";
  auto manifest = content::parse_manifest((*installed)->envelope.manifest);
  return manifest ? manifest->build_id : "<bad>";
}

// A new time and the same bytes: no longer as the install recorded it, but
// still the build's by content.
void touch(const fs::path& file) { fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5)); }

// Each case installs build A, lets the player act on the folder, then updates to build B. Either
// the update completes, with the entries whose kind changed removed, or it is refused with an
// exact message while the folder and the records stay as the player left them.
TEST(KindChange, the_previous_builds_file_or_folder_makes_way_but_the_players_files_refuse) {
  struct Case {
    const char* name;
    FileMap a;
    std::set<std::string> a_mutables;
    // Optional. It runs after A is installed and before `before` is taken, so whatever it writes
    // is part of the state a refusal must leave untouched.
    std::function<void(const fs::path& dir)> player;
    FileMap b;
    const char* error;  // empty: the update completes; {} stands for the game folder
    // The files_removed the report must give on success. For example, 2 in "folder becomes a file"
    // (A's data/a.pak and data/sub/b.pak go), and 1 where A's single file `data` or `save` gives
    // way to a folder.
    std::uint64_t removed;
  };
  // bin/game.exe changes in every update and sorts first: a refusal must come
  // before it is placed.
  const std::vector<Case> cases = {
      {"file becomes a folder",
       {{"bin/game.exe", "a"}, {"data", "old data file"}},
       {},
       nullptr,
       {{"bin/game.exe", "b"}, {"data/level.pak", "level"}, {"data/deep/more.pak", "more"}},
       "",
       1},
      {"folder becomes a file",
       {{"bin/game.exe", "a"}, {"data/a.pak", "a"}, {"data/sub/b.pak", "b"}},
       {},
       nullptr,
       {{"bin/game.exe", "b"}, {"data", "new data file"}},
       "",
       2},
      {"a game file in the folder that the player changed",
       {{"bin/game.exe", "a"}, {"data/a.pak", "a"}},
       {},
       [](const fs::path& dir) { write_all(dir / "data/a.pak", "patched by hand"); },
       {{"bin/game.exe", "b"}, {"data", "new data file"}},
       "refused install location {}: `data` is a folder on disk but a file in the build, and it holds what is not the "
       "game's as installed: `data/a.pak`. Move it out of the game folder, then update the game again.",
       0},
      {"a game file in the folder with one byte changed",
       {{"bin/game.exe", "a"}, {"data/a.pak", "level one"}, {"data/b.pak", "b"}},
       {},
       [](const fs::path& dir) { write_all(dir / "data/a.pak", "level two"); },
       {{"bin/game.exe", "b"}, {"data", "new data file"}},
       "refused install location {}: `data` is a folder on disk but a file in the build, and it holds what is not the "
       "game's as installed: `data/a.pak`. Move it out of the game folder, then update the game again.",
       0},
      {"a game file in the folder touched but still the build's",
       {{"bin/game.exe", "a"}, {"data/a.pak", "level one"}},
       {},
       [](const fs::path& dir) { touch(dir / "data/a.pak"); },
       {{"bin/game.exe", "b"}, {"data", "new data file"}},
       "",
       1},
      {"the player's file in the folder",
       {{"bin/game.exe", "a"}, {"data/a.pak", "a"}},
       {},
       [](const fs::path& dir) { write_all(dir / "data/mine.sav", "mine"); },
       {{"bin/game.exe", "b"}, {"data", "new data file"}},
       "refused install location {}: `data` is a folder on disk but a file in the build, and it holds what is not the "
       "game's as installed: `data/mine.sav`. Move it out of the game folder, then update the game again.",
       0},
      {"a link in the folder",
       {{"bin/game.exe", "a"}, {"data/a.pak", "a"}},
       {},
       [](const fs::path& dir) { fs::create_symlink(dir / "bin/game.exe", dir / "data/link"); },
       {{"bin/game.exe", "b"}, {"data", "new data file"}},
       "refused install location {}: `data` is a folder on disk but a file in the build, and it holds what is not the "
       "game's as installed: `data/link`. Move it out of the game folder, then update the game again.",
       0},
      {"a mutable file the player changed",
       {{"bin/game.exe", "a"}, {"save", "slot=1"}},
       {"save"},
       [](const fs::path& dir) { write_all(dir / "save", "slot=7"); },
       {{"bin/game.exe", "b"}, {"save/slot1", "new"}},
       "refused install location {}: `save` is a file on disk but a folder in the build, and that file is not the "
       "game's as installed. Move it out of the game folder, then update the game again.",
       0},
      {"an untouched mutable file",
       {{"bin/game.exe", "a"}, {"save", "slot=1"}},
       {"save"},
       nullptr,
       {{"bin/game.exe", "b"}, {"save/slot1", "new"}},
       "",
       1},
      {"a game file the player changed",
       {{"bin/game.exe", "a"}, {"data", "old data file"}},
       {},
       [](const fs::path& dir) { write_all(dir / "data", "patched by hand"); },
       {{"bin/game.exe", "b"}, {"data/level.pak", "level"}, {"data/deep/more.pak", "more"}},
       "refused install location {}: `data` is a file on disk but a folder in the build, and that file is not the "
       "game's as installed. Move it out of the game folder, then update the game again.",
       0},
      {"a game file with one byte changed",
       {{"bin/game.exe", "a"}, {"data", "old data file"}},
       {},
       [](const fs::path& dir) { write_all(dir / "data", "old data fill"); },
       {{"bin/game.exe", "b"}, {"data/level.pak", "level"}},
       "refused install location {}: `data` is a file on disk but a folder in the build, and that file is not the "
       "game's as installed. Move it out of the game folder, then update the game again.",
       0},
      {"a file of the player's where the build has a folder",
       {{"bin/game.exe", "a"}},
       {},
       [](const fs::path& dir) { write_all(dir / "mods", "mine"); },
       {{"bin/game.exe", "b"}, {"mods/pack.pak", "pack"}},
       "refused install location {}: `mods` is a file on disk but a folder in the build, and that file is not the "
       "game's as installed. Move it out of the game folder, then update the game again.",
       0},
      {"a game file touched but still the build's",
       {{"bin/game.exe", "a"}, {"data", "old data file"}},
       {},
       [](const fs::path& dir) { touch(dir / "data"); },
       {{"bin/game.exe", "b"}, {"data/level.pak", "level"}, {"data/deep/more.pak", "more"}},
       "",
       1},
  };
  // A fresh fixture per case, so no case sees another's game folder, chunk store or records.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    // The mutable set only matters for the `save` cases: the same "slot=1" file is judged the
    // build's when untouched and the player's once rewritten.
    const auto a = build_from(f.store, kBuildA, c.a, c.a_mutables);
    FolderChunkSource s1(f.store);
    ASSERT_TRUE(install_build(f.dir, a, s1, install_options()));
    if (c.player) c.player(f.dir);
    // Taken after the player's changes, so a refused update is compared against the folder the
    // player left, not the one A installed.
    const FileMap before = game_files(f.dir);

    // B declares no mutable files in any case; only A's mutables take part in judging what stands
    // in the way.
    const auto b = build_from(f.store, kBuildB, c.b, {});
    FolderChunkSource s2(f.store);
    auto report = install_build(f.dir, b, s2, install_options());
    // Only the first character is tested: an empty error text means the update must succeed.
    if (*c.error == '\0') {
      ASSERT_TRUE(report) << report.error().message();
      EXPECT_EQ(game_files(f.dir), c.b);
      // The count comes from the report rather than the folder, because the folder check above
      // cannot tell a removed file from one never placed.
      EXPECT_EQ(report->files_removed, c.removed);
      EXPECT_EQ(installed_build(f.dir), kBuildB);
      // After a completed update the state folder holds installed.json alone, with no pending
      // record left behind.
      EXPECT_EQ(entries(f.dir / ".velmarix"), std::vector<std::string>{"installed.json"});
    } else {
      ASSERT_FALSE(report);
      std::string expected = c.error;
      // The expected texts hold "{}" where the game folder goes, because each fixture has its own
      // folder. Only the first "{}" is replaced, and each expected message has exactly one.
      if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, f.dir.string());
      EXPECT_EQ(report.error().message(), expected);
      // The streamed message gives context only when the count is non-zero, that is, when chunks
      // were fetched before the refusal.
      EXPECT_EQ(s2.total_fetches(), 0u) << "refused before anything is downloaded";
      // Nothing of the new build was placed: the folder is the previous
      // build as the player left it, and installed.json still names it.
      EXPECT_EQ(game_files(f.dir), before);
      // Still A: the refusal changed neither the installed record nor the game files checked just
      // above.
      EXPECT_EQ(installed_build(f.dir), kBuildA);
      // No install was started: the installed build stays the game's, to play.
      EXPECT_EQ(entries(f.dir / ".velmarix"), std::vector<std::string>{"installed.json"});
    }
  }
}

// Seven player files sit in `data`, where B needs a file. The refusal names at most five of them,
// and the remaining 7 - 5 = 2 appear as "and 2 more".
TEST(KindChange, a_refusal_names_the_first_few_of_many_files_of_the_players_and_counts_the_rest) {
  InstallFixture f;
  const auto a = build_from(f.store, kBuildA, {{"bin/game.exe", "a"}, {"data/a.pak", "a"}}, {});
  FolderChunkSource s1(f.store);
  ASSERT_TRUE(install_build(f.dir, a, s1, install_options()));
  for (int i = 1; i <= 7; ++i) write_all(f.dir / ("data/mine" + std::to_string(i) + ".sav"), "mine");

  const auto b = build_from(f.store, kBuildB, {{"bin/game.exe", "b"}, {"data", "new data file"}}, {});
  FolderChunkSource s2(f.store);
  auto report = install_build(f.dir, b, s2, install_options());
  ASSERT_FALSE(report);
  // Reaches the reason text alone, without the location prefix that message() adds, so starts_with
  // and ends_with can anchor on it.
  const auto* refused = report.error().get_if<content::DepotError::RefusedLocation>();
  ASSERT_NE(refused, nullptr) << report.error().message();
  // The walk's order is the file system's: which five are named is not fixed.
  EXPECT_TRUE(
      refused->reason.starts_with("`data` is a folder on disk but a file in the build, and it holds what is "
                                  "not the game's as installed: `data/mine"))
      << refused->reason;
  // "them" rather than "it", because the count of the player's entries is above one.
  EXPECT_TRUE(
      refused->reason.ends_with(".sav` and 2 more. Move them out of the game folder, then update the game "
                                "again."))
      << refused->reason;
  // Two backticks around `data` plus two around each of the five named files: 2 + 5 × 2 = 12.
  EXPECT_EQ(std::ranges::count(refused->reason, '`'), 12);  // `data` and five files
  // A's own data/a.pak is still the build's by content, so it is counted neither among the named
  // files nor in the "2 more".
  EXPECT_EQ(refused->reason.find("data/a.pak"), std::string::npos) << "the game's own file is not the player's";
}

// After an uninstall that kept the player's file, the reinstall meets it
// where the build has a folder, and says so as an update would.
TEST(KindChange, an_install_into_a_kept_folder_names_the_players_file_where_the_build_has_a_folder) {
  // No build is installed here, so the install is a fresh one that meets the folder as an
  // uninstall left it.
  InstallFixture f;
  const auto a = build_from(f.store, kBuildA, {{"bin/game.exe", "a"}, {"mods/pack.pak", "pack"}}, {});
  // A plain file at `mods`, where build A places the folder mods/pack.pak.
  write_all(f.dir / "mods", "mine");
  // A kept.json naming the game's id stands for the state an uninstall that kept the player's
  // files leaves.
  write_all(f.dir / ".velmarix/kept.json", kept_to_json({a.manifest.game_id}));
  FolderChunkSource source(f.store);
  // With no previous build, the `mods` file cannot be the game's, and the refusal's advice reads
  // "install" because the install is a fresh one.
  auto report = install_build(f.dir, a, source, install_options());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(),
            content::DepotError(content::DepotError::RefusedLocation{
                                    f.dir,
                                    "`mods` is a file on disk but a folder in the build, and that file is not "
                                    "the game's as installed. Move it out of the game folder, then install "
                                    "the game again."})
                .message());
  // The refusal comes before any chunk is fetched, as it does for updates.
  EXPECT_EQ(source.total_fetches(), 0u);
  // The player's file keeps its bytes: nothing at `mods` was removed or overwritten.
  EXPECT_EQ(content::testing::read_all(f.dir / "mods"), "mine");
}

}  // namespace
}  // namespace velmarix::install
