// A local process that swaps a folder or a staging file for a link while an
// install works must not get anything written outside the game folder. Each
// race is made deterministic with the folder step hook: the swap happens just
// before the engine takes the step it would redirect.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "content/testing/folder_chunk_source.hpp"
#include "content/write_file_atomic.hpp"
#include "install/install.hpp"
#include "install/install_records.hpp"
#include "install/testing/install_fixture.hpp"
#include "platform/folder.hpp"

namespace velmarix::install {
namespace {

namespace fs = std::filesystem;
using namespace velmarix::install::testing;

// Runs `act` once, the first time the engine is about to take `step` on an
// entry called `name` (in a folder whose path ends in `folder`, when given).
class SwapAtStep {
 public:
  SwapAtStep(std::string step, std::string name, std::function<void()> act, std::string folder = {}) {
    platform::set_folder_step_hook(
        [this, step, name, folder, act](std::string_view s, const platform::Folder& f, std::string_view n) {
      if (s != step || (n != name && !content::is_temporary_of(n, name))) return;
      if (!folder.empty() && f.path().filename() != folder) return;
      if (fired_.exchange(true)) return;
      act();
    });
  }
  ~SwapAtStep() { platform::set_folder_step_hook({}); }
  bool fired() const { return fired_.load(); }

 private:
  std::atomic<bool> fired_{false};
};

// Every entry below `dir` (links included, not followed), by relative path.
std::set<std::string> everything_below(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out.insert(it->path().lexically_relative(dir).generic_string());
  }
  return out;
}

// Moves away what stands at `path`, if anything, and puts a link there.
void replace_with_link(const fs::path& path, const fs::path& moved_to, const fs::path& link_target) {
  if (fs::exists(fs::symlink_status(path))) fs::rename(path, moved_to);
  fs::create_directory_symlink(link_target, path);
}

TEST(InstallRedirect, a_game_folder_swapped_for_a_link_while_files_are_placed_gets_nothing_outside) {
  // The swap comes before the walk opens `data/`, or after it opened it and
  // is about to move a file in.
  struct Case {
    const char* step;
    const char* name;
    const char* folder;
  };
  const Case cases[] = {
      {"create_folder", "data", "game"},
      {"rename", "level1.pak", "data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    InstallFixture f;
    const auto build = build_from(f.store, kBuildA, files_a());
    const auto outside = f.tmp.path() / "outside";
    fs::create_directories(outside);
    content::testing::FolderChunkSource source(f.store);
    auto opts = install_options();
    std::unique_ptr<SwapAtStep> swap;
    opts.progress = [&](const InstallProgress& p) {
      // Armed for placing only: planning and staging take the same steps.
      if (p.stage == InstallStage::Placing && !swap) {
        swap = std::make_unique<SwapAtStep>(
            c.step, c.name, [&] { replace_with_link(f.dir / "data", f.dir / "data.moved", outside); }, c.folder);
      }
    };
    auto report = install_build(f.dir, build, source, opts);
    ASSERT_TRUE(swap && swap->fired());
    swap.reset();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(),
              content::DepotError(
                  content::DepotError::InvalidPath{"data/copy-of-level1.pak", "goes through a link or a junction"})
                  .message())
        << report.error().message();
    EXPECT_TRUE(everything_below(outside).empty());
    EXPECT_FALSE(read_installed(f.dir).value()) << "a failed install records nothing";
  }
}

TEST(InstallRedirect, a_staging_file_swapped_for_a_link_is_never_placed) {
  // Before its hash is checked (as its state is looked at by name), when it
  // is opened to be placed, and after that just before it is moved. The
  // outside file holds the right bytes, so only the link itself gives the
  // swap away.
  struct Case {
    const char* step;
    const char* folder;
  };
  const Case cases[] = {{"state_of", "staging"}, {"open_read", "staging"}, {"rename", "data"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    InstallFixture f;
    const auto build = build_from(f.store, kBuildA, files_a());
    const auto* level2 = content::find_file(build.manifest, "data/level2.pak");
    const auto index = static_cast<std::size_t>(level2 - build.manifest.files.data());
    const std::string staged_name = std::to_string(index) + ".vpart";
    const auto outside = f.tmp.path() / "outside.pak";
    content::testing::write_all(outside, files_a().at("data/level2.pak"));
    const auto staged = f.dir / ".velmarix/staging" / staged_name;

    content::testing::FolderChunkSource source(f.store);
    auto opts = install_options();
    std::unique_ptr<SwapAtStep> swap;
    opts.progress = [&](const InstallProgress& p) {
      if (p.stage == InstallStage::Verifying && !swap) {
        const std::string name = std::string(c.step) == "rename" ? "level2.pak" : staged_name;
        swap = std::make_unique<SwapAtStep>(
            c.step, name,
            [&] {
          fs::remove(staged);
          fs::create_symlink(outside, staged);
            },
            c.folder);
      }
    };
    auto report = install_build(f.dir, build, source, opts);
    ASSERT_TRUE(swap && swap->fired());
    swap.reset();
    ASSERT_FALSE(report);
    EXPECT_EQ(
        report.error().message(),
        content::integrity_error("the staging file of `data/level2.pak` was replaced during the install").message());
    EXPECT_FALSE(fs::is_symlink(f.dir / "data/level2.pak"));
    EXPECT_FALSE(fs::exists(f.dir / "data/level2.pak"));
    EXPECT_EQ(content::testing::read_all(outside), files_a().at("data/level2.pak"));

    // The next run writes the file afresh and places it.
    content::testing::FolderChunkSource again(f.store);
    auto repaired = install_build(f.dir, build, again, install_options());
    ASSERT_TRUE(repaired) << repaired.error().message();
    EXPECT_EQ(game_files(f.dir), files_a());
    EXPECT_FALSE(fs::is_symlink(f.dir / "data/level2.pak"));
  }
}

TEST(InstallRedirect, a_staging_file_given_another_name_is_never_written_through_nor_placed) {
  // A hard link to a file outside the folder put at the staging name just
  // before a worker opens it to write (planning judged the file it found
  // then), or another name given to the staging file itself just before its
  // check or between its check and its rename, which placing would make the
  // game's file. Either way the outside file keeps its bytes and its mode,
  // and the next run writes a file of the game's own.
  struct Case {
    const char* name;
    const char* step;
    const char* entry;            // the name the step is taken on
    const char* folder;           // in the folder of this name
    bool link_outside_to_staged;  // false: the staging name becomes a link to the outside file
  };
  const Case cases[] = {
      {"a link to an outside file put at the staging name", "open_write", "0.vpart", "staging", false},
      {"another name given to the staging file", "state_of", "0.vpart", "staging", true},
      {"another name given to the staging file as it is placed", "rename", "game.exe", "bin", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    auto build = build_from(f.store, kBuildA, files_a());
    build.manifest.files[0].mode = content::FileMode::Exec;  // bin/game.exe, staged as 0.vpart
    const auto staged = f.dir / ".velmarix/staging/0.vpart";
    const auto outside = f.tmp.path() / "outside.bin";
    if (!c.link_outside_to_staged) {
      content::testing::write_all(outside, std::string(files_a().at("bin/game.exe").size(), 'o'));
    }
    content::testing::FolderChunkSource source(f.store);
    auto opts = install_options();
    std::unique_ptr<SwapAtStep> swap;
    opts.progress = [&](const InstallProgress& p) {
      const auto armed_at = c.link_outside_to_staged ? InstallStage::Verifying : InstallStage::Downloading;
      if (p.stage != armed_at || swap) return;
      swap = std::make_unique<SwapAtStep>(
          c.step, c.entry,
          [&] {
        if (c.link_outside_to_staged) {
          fs::create_hard_link(staged, outside);
        } else {
          fs::remove(staged);
          fs::create_hard_link(outside, staged);
        }
          },
          c.folder);
    };
    auto report = install_build(f.dir, build, source, opts);
    ASSERT_TRUE(swap && swap->fired());
    swap.reset();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(),
              content::integrity_error("the staging file of `bin/game.exe` was given another name during the install")
                  .message());
    const auto* integrity = report.error().get_if<content::DepotError::Integrity>();
    ASSERT_TRUE(integrity);
    EXPECT_EQ(integrity->fault, content::DepotError::Integrity::Fault::StagingRenamed);
    EXPECT_EQ(integrity->path, "bin/game.exe");
    EXPECT_FALSE(fs::exists(f.dir / "bin/game.exe"));
    const auto outside_bytes = content::testing::read_all(outside);
    const auto outside_mode = fs::status(outside).permissions();
    EXPECT_EQ(outside_bytes,
              c.link_outside_to_staged ? files_a().at("bin/game.exe") : std::string(outside_bytes.size(), 'o'));

    content::testing::FolderChunkSource again(f.store);
    auto repaired = install_build(f.dir, build, again, install_options());
    ASSERT_TRUE(repaired) << repaired.error().message();
    EXPECT_EQ(game_files(f.dir), files_a());
    EXPECT_EQ(fs::hard_link_count(f.dir / "bin/game.exe"), 1u);
    EXPECT_EQ(content::testing::read_all(outside), outside_bytes);
    EXPECT_EQ(fs::status(outside).permissions(), outside_mode) << "the outside file is not marked to run";
  }
}

TEST(InstallRedirect, a_folder_swapped_for_a_link_mid_install_fails_it_and_nothing_reaches_the_link) {
  // The bookkeeping folder or the whole game folder moved away and replaced by
  // a link, while files are placed, just as installed.json is about to be
  // written, or (the game folder) as the install takes its last steps. Through
  // the bookkeeping link a record would land outside; after the game folder's
  // swap the files went into the moved folder, which the client's path no
  // longer names, so the install must not report success, and says that the
  // folder moved rather than blaming a file.
  struct Case {
    const char* swapped;  // below the game folder; "" for the game folder itself
    const char* step;     // "placing": as placing begins
    const char* name;
  };
  const Case cases[] = {
      {".velmarix", "placing", ""},
      {".velmarix", "create_new", "installed.json"},
      {"", "placing", ""},
      {"", "create_new", "installed.json"},
      {"", "remove_file", "pending.json"},
      {"", "remove_file", "kept.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.swapped) + " at " + c.step + " " + c.name);
    InstallFixture f;
    const auto build = build_from(f.store, kBuildA, files_a());
    const auto outside = f.tmp.path() / "outside";
    const auto moved = f.tmp.path() / "moved";
    fs::create_directories(outside);
    const auto target = *c.swapped ? f.dir / c.swapped : f.dir;
    auto swap_folder = [&] { replace_with_link(target, moved, outside); };

    content::testing::FolderChunkSource source(f.store);
    auto opts = install_options();
    std::unique_ptr<SwapAtStep> swap;
    bool swapped = false;
    opts.progress = [&](const InstallProgress& p) {
      if (p.stage != InstallStage::Placing || swapped || swap) return;
      if (std::string(c.step) == "placing") {
        swap_folder();
        swapped = true;
      } else {
        swap = std::make_unique<SwapAtStep>(c.step, c.name, swap_folder);
      }
    };
    auto report = install_build(f.dir, build, source, opts);
    if (swap) {
      EXPECT_TRUE(swap->fired());
      swap.reset();
    }
    ASSERT_FALSE(report) << "reported installed";
    const content::DepotError expected =
        *c.swapped ? content::integrity_error("the .velmarix folder was moved or replaced during the install")
                   : content::DepotError(content::DepotError::Other{"the game folder " + f.dir.string() +
                                                                    " was moved or replaced during the install"});
    EXPECT_EQ(report.error().message(), expected.message());
    EXPECT_TRUE(everything_below(outside).empty()) << "nothing reaches the link's target";
  }
}

}  // namespace
}  // namespace velmarix::install
