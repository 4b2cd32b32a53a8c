#include "install/uninstall.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "install/install.hpp"
#include "install/install_records.hpp"
#include "content/testing/folder_chunk_source.hpp"
#include "install/testing/install_fixture.hpp"
#include "platform/folder.hpp"
#include "platform/testing/temp_dir.hpp"
#include "content/testing/test_build.hpp"

namespace velmarix::install {
namespace {

namespace fs = std::filesystem;
using content::testing::random_content;
using content::testing::read_all;
using content::testing::text_content;
using content::testing::write_all;
using Paths = std::vector<std::string>;

constexpr const char* kBuild1 = "d4d4d4d4-0000-4000-8000-000000000001";
constexpr const char* kBuild2 = "d4d4d4d4-0000-4000-8000-000000000002";

using Files = std::map<std::string, std::string>;

// Every entry below `root` (files, folders, links), as "/"-separated relative
// paths, folders with a trailing "/".
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    out.insert(rel);
  }
  return out;
}

class Uninstall : public ::testing::Test {
 protected:
  content::VerifiedManifest make_build(const char* build_id, const Files& files,
                                       const std::set<std::string>& mutables = {}) {
    return testing::build_from(store_, build_id, files, mutables);
  }

  void install(const content::VerifiedManifest& build) {
    content::testing::FolderChunkSource source(store_);
    InstallOptions options;
    options.channel = "stable";
    auto report = install_build(dir_, build, source, options);
    ASSERT_TRUE(report) << report.error().message();
  }

  // What an install that was started and not finished leaves behind.
  void start_install(const content::VerifiedManifest& build, const Files& placed) {
    for (const auto& [path, content] : placed) content::testing::write_all(dir_ / path, content);
    content::testing::write_all(state_dir_of(dir_) / "pending.json",
                                pending_to_json(Pending{build.envelope, "stable", "2026-01-01T00:00:00Z"}));
    content::testing::write_all(state_dir_of(dir_) / "staging" / "journal.json",
                                journal_to_json(Journal{build.manifest.build_id}));
    content::testing::write_all(state_dir_of(dir_) / "staging" / "0.vpart", "partial");
  }

  platform::testing::TempDir tmp_;
  fs::path store_ = tmp_.path() / "store";
  fs::path dir_ = tmp_.path() / "game";
};

const Files kFiles = {
    {"bin/game.exe", content::testing::random_content(3000, 1)},
    {"data/level.pak", content::testing::random_content(4000, 2)},
    {"save/controls.ini", "jump=space\n"},
    {"save/gone.ini", "a=1\n"},
    {"save/settings.ini", "volume=3\n"},
    {"save/touched.ini", "b=2\n"},
};
const std::set<std::string> kMutables = {"save/controls.ini", "save/gone.ini", "save/settings.ini", "save/touched.ini"};

TEST_F(Uninstall, keeps_exactly_the_mutable_files_the_player_changed) {
  install(make_build(kBuild1, kFiles, kMutables));
  content::testing::write_all(dir_ / "save/settings.ini", "volume=9\n");  // same size, new content
  fs::remove(dir_ / "save/gone.ini");                                     // the player deleted it
  fs::last_write_time(dir_ / "save/touched.ini",
                      fs::last_write_time(dir_ / "save/touched.ini") + std::chrono::seconds(3));
  // save/controls.ini stays exactly as installed.

  auto report = remove_installation(dir_);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->kept, (Paths{"save/settings.ini", "save/touched.ini"}));
  EXPECT_EQ(report->removed, 3u);  // game.exe, level.pak, controls.ini
  EXPECT_TRUE(report->folder_left);
  EXPECT_EQ(files_under(dir_), (std::set<std::string>{".velmarix/", ".velmarix/kept.json", "save/", "save/settings.ini",
                                                      "save/touched.ini"}));
  EXPECT_EQ(content::testing::read_all(dir_ / ".velmarix/kept.json"),
            "{\"game_id\":\"" + std::string(content::testing::kTestGameId) + "\"}");
  EXPECT_EQ(content::testing::read_all(dir_ / "save/settings.ini"), "volume=9\n");
}

TEST_F(Uninstall, a_setting_changed_before_a_repair_is_still_kept) {
  const auto build = make_build(kBuild1, kFiles, kMutables);
  install(build);
  content::testing::write_all(dir_ / "save/settings.ini", "volume=9\n");
  install(build);  // a repair records the mutable file as it finds it

  auto report = remove_installation(dir_);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->kept, Paths{"save/settings.ini"});
  EXPECT_EQ(content::testing::read_all(dir_ / "save/settings.ini"), "volume=9\n");
}

TEST_F(Uninstall, emptied_folder_goes_and_a_folder_with_foreign_files_stays_with_kept_json) {
  install(make_build(kBuild1, {{"bin/game.exe", "exe"}, {"data/level.pak", "pak"}}));
  auto report = remove_installation(dir_);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(*report, (UninstallReport{{}, 2, false}));
  EXPECT_FALSE(fs::exists(dir_));

  // A file the game made itself keeps the folder; kept.json is written
  // although no file of the build was kept.
  install(make_build(kBuild1, {{"bin/game.exe", "exe"}, {"data/level.pak", "pak"}}));
  content::testing::write_all(dir_ / "screenshots/1.png", "png");
  report = remove_installation(dir_);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(*report, (UninstallReport{{}, 2, true}));
  EXPECT_EQ(files_under(dir_),
            (std::set<std::string>{".velmarix/", ".velmarix/kept.json", "screenshots/", "screenshots/1.png"}));
}

// Runs remove_installation in a child process that is killed just before its
// `kill_at`-th file-system step; true when the kill came before the call ended.
bool uninstall_killed_at(const fs::path& dir, int kill_at) {
  const pid_t child = ::fork();
  if (child == 0) {
    int steps = 0;
    platform::set_folder_step_hook([&](std::string_view, const platform::Folder&, std::string_view) {
      if (++steps == kill_at) ::raise(SIGKILL);
    });
    (void)remove_installation(dir);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// An uninstall killed at any of its steps, then run again, leaves the game
// folder as one that ran through: gone with every folder the build made, or,
// with the player's files in it, those files and a kept record that gives the
// folder back to the game, which then installs there again.
TEST_F(Uninstall, killed_at_any_step_and_run_again_it_leaves_only_the_players_files_for_the_game) {
  const Files files = {{"bin/game.exe", "exe"}, {"data/maps/level.pak", "pak"}, {"data/readme.txt", "txt"}};
  const auto build = make_build(kBuild1, files);
  for (const bool players_files : {false, true}) {
    bool killed = true;
    for (int step = 1; killed; ++step) {
      SCOPED_TRACE("the player's files " + std::string(players_files ? "there" : "not there") + ", killed at step " +
                   std::to_string(step));
      fs::remove_all(dir_);
      install(build);
      if (players_files) write_all(dir_ / "saves/slot1.sav", "progress");
      killed = uninstall_killed_at(dir_, step);

      auto again = remove_installation(dir_);
      if (!again) ASSERT_TRUE(again.error().is<content::DepotError::NotInstalled>()) << again.error().message();
      const auto left = files_under(dir_);
      if (players_files) {
        EXPECT_EQ(left, (std::set<std::string>{".velmarix/", ".velmarix/kept.json", "saves/", "saves/slot1.sav"}));
      } else {
        // Only an emptied bookkeeping folder may stay, when the kill came as
        // the last steps removed it: an install takes such a folder.
        EXPECT_TRUE(left.empty() || left == std::set<std::string>{".velmarix/"}) << ::testing::PrintToString(left);
      }
      content::testing::FolderChunkSource source(store_);
      InstallOptions options;
      options.channel = "stable";
      auto reinstalled = install_build(dir_, build, source, options);
      ASSERT_TRUE(reinstalled) << reinstalled.error().message();
      if (players_files) EXPECT_EQ(read_all(dir_ / "saves/slot1.sav"), "progress");
    }
  }
}

TEST_F(Uninstall, unfinished_install_is_removed_from_its_pending_manifest) {
  // Only pending.json: there is no installed record to compare mutable files with.
  auto build =
      make_build(kBuild1, {{"bin/game.exe", "exe"}, {"data/level.pak", "pak"}, {"save/a.ini", "a"}}, {"save/a.ini"});
  start_install(build, {{"bin/game.exe", "exe"}, {"save/a.ini", "a"}});
  auto report = remove_installation(dir_);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(*report, (UninstallReport{{"save/a.ini"}, 1, true}));
  EXPECT_EQ(files_under(dir_), (std::set<std::string>{".velmarix/", ".velmarix/kept.json", "save/", "save/a.ini"}));
}

TEST_F(Uninstall, files_of_the_installed_and_the_pending_build_go_each_once) {
  install(make_build(kBuild1, {{"bin/game.exe", "exe1"}, {"data/Shared.pak", "s"}, {"data/old.pak", "old"}}));
  // An update to build 2 was started: it names Shared.pak in other letter
  // case and has placed one new file.
  auto update = make_build(kBuild2, {{"bin/game.exe", "exe2"}, {"data/new.pak", "new"}, {"data/shared.pak", "s"}});
  start_install(update, {{"data/new.pak", "new"}});

  auto report = remove_installation(dir_);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(*report, (UninstallReport{{}, 4, false}));
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(Uninstall, only_what_is_a_builds_own_by_content_goes) {
  // A record names paths; the file at one may be the player's. A pending
  // record copied in (say, of another build) names zz/world.bin, where the
  // player keeps a file of their own that no install ever wrote: the install
  // refuses that record, the player cancels, and their file must stay.
  const std::string world(3000, 'w');
  const std::string players = "0123456789";  // never the build's bytes
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool abandon;  // else remove_installation
    Paths kept;
    std::uint64_t removed;
    std::set<std::string> left;
  };
  const Case cases[] =
      {
          {"a first install's pending record names the player's file",
           [&] {
    start_install(make_build(kBuild1, {{"bin/game.exe", "exe"}, {"zz/world.bin", world}}), {{"bin/game.exe", "exe"}});
    write_all(dir_ / "zz/world.bin", players);
           },
           true,
           {},
           1,
           {".velmarix/", ".velmarix/kept.json", "zz/", "zz/world.bin"}},
          {"the player's file has the build file's size",
           [&] {
    start_install(make_build(kBuild1, {{"bin/game.exe", "exe"}, {"zz/world.bin", world}}), {});
    write_all(dir_ / "zz/world.bin", std::string(world.size(), 'p'));
           },
           true,
           {},
           0,
           {".velmarix/", ".velmarix/kept.json", "zz/", "zz/world.bin"}},
             {"an update's pending record names the player's file",
              [&] {
    install(make_build(kBuild1, {{"bin/game.exe", "exe1"}}));
    start_install(make_build(kBuild2, {{"bin/game.exe", "exe2"}, {"zz/world.bin", world}}), {});
    write_all(dir_ / "zz/world.bin", players);
              },
              false,
              {"zz/world.bin"},
              1,
              {".velmarix/", ".velmarix/kept.json", "zz/", "zz/world.bin"}},
      {"a game file the player replaced",
       [&] {
    install(make_build(kBuild1, {{"bin/game.exe", "exe1"}, {"zz/world.bin", world}}));
    write_all(dir_ / "zz/world.bin", players);
       },
       false,
       {"zz/world.bin"},
       1,
       {".velmarix/", ".velmarix/kept.json", "zz/", "zz/world.bin"}},
      {"a file an unfinished update placed over the installed one",
       [&] {
    install(make_build(kBuild1, {{"bin/game.exe", "exe1"}, {"zz/world.bin", world}}));
    start_install(make_build(kBuild2, {{"bin/game.exe", "exe2"}, {"zz/world.bin", world}}), {{"bin/game.exe", "exe2"}});
       },
       false,
       {},
       2,
       {}},
      };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    c.arrange();
    UninstallReport report;
    if (c.abandon) {
      auto abandoned = abandon_install(dir_);
      ASSERT_TRUE(abandoned) << abandoned.error().message();
      EXPECT_FALSE(*abandoned);
    } else {
      auto removed = remove_installation(dir_);
      ASSERT_TRUE(removed) << removed.error().message();
      report = *removed;
      EXPECT_EQ(report.kept, c.kept);
      EXPECT_EQ(report.removed, c.removed);
    }
    EXPECT_EQ(files_under(dir_), c.left);
    if (c.left.contains("zz/world.bin")) {
      const auto bytes = read_all(dir_ / "zz/world.bin");
      EXPECT_NE(bytes, world) << "only the player's file is left";
    }
  }
}

TEST_F(Uninstall, a_build_folder_the_player_replaced_by_a_link_stays_and_is_named_as_kept) {
  // The player moved a folder of the game elsewhere and left a link in its
  // place: the link stays, what it points at is not touched, and the report
  // names the folder once among what stayed.
  const Files files = {
      {"bin/game.exe", "exe"},  {"data/a.pak", "a"}, {"data/maps/b.pak", "b"},
      {"data/maps/c.pak", "c"}, {"data/z.pak", "z"},
  };
  struct Case {
    const char* folder;  // replaced by a link
    Paths kept;
    std::uint64_t removed;
    std::set<std::string> left;
  };
  const Case cases[] = {
      {"data", {"data"}, 1, {".velmarix/", ".velmarix/kept.json", "data"}},
      {"data/maps", {"data/maps"}, 3, {".velmarix/", ".velmarix/kept.json", "data/", "data/maps"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::remove_all(dir_);
    const fs::path elsewhere = tmp_.path() / "elsewhere";
    fs::remove_all(elsewhere);
    install(make_build(kBuild1, files));
    fs::rename(dir_ / c.folder, elsewhere);
    fs::create_directory_symlink(elsewhere, dir_ / c.folder);
    const auto moved = files_under(elsewhere);

    auto report = remove_installation(dir_);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->kept, c.kept);
    EXPECT_EQ(report->removed, c.removed);
    EXPECT_TRUE(report->folder_left);
    EXPECT_EQ(files_under(dir_), c.left);
    EXPECT_EQ(files_under(elsewhere), moved);
  }
}

TEST_F(Uninstall, manifests_that_do_not_parse) {
  // A pending manifest that does not parse is left out: its files stay, the
  // bookkeeping goes, and there is no game to name in kept.json.
  content::testing::write_all(dir_ / "bin/game.exe", "exe");
  content::testing::write_all(state_dir_of(dir_) / "pending.json",
                              pending_to_json(
                                  Pending{{"{\"format\":1}", "c2ln", "local-1"}, "stable", "2026-01-01T00:00:00Z"}));
  auto report = remove_installation(dir_);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(*report, (UninstallReport{{}, 0, true}));
  EXPECT_EQ(files_under(dir_), (std::set<std::string>{"bin/", "bin/game.exe"}));

  // An installed manifest that does not parse stops the call before anything is deleted.
  content::testing::write_all(state_dir_of(dir_) / "installed.json",
                              installed_to_json(
                                  Installed{{"not json", "c2ln", "local-1"}, "stable", "2026-01-01T00:00:00Z", {}}));
  auto refused = remove_installation(dir_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<content::DepotError::InvalidManifest>()) << refused.error().message();
  EXPECT_EQ(files_under(dir_),
            (std::set<std::string>{".velmarix/", ".velmarix/installed.json", "bin/", "bin/game.exe"}));
}

TEST_F(Uninstall, a_damaged_pending_record_of_a_first_install_can_always_be_abandoned) {
  // Like a pending manifest that does not parse: its files stay, the
  // bookkeeping goes, and the folder can be used again. A record that cannot
  // be read at all is no different.
  const std::pair<const char*, std::function<void(const fs::path&)>> cases[] =
      {
          {"damaged", [](const fs::path& record) { content::testing::write_all(record, "{\"envelope\":"); }},
          {"a folder", [](const fs::path& record) { content::testing::write_all(record / "inside.txt", "x"); }},
          {"a dangling link",
           [](const fs::path& record) {
    fs::create_directories(record.parent_path());
    fs::create_symlink(record.parent_path() / "nowhere.json", record);
           }},
  };
  for (const auto& [what, spoil] : cases) {
    SCOPED_TRACE(what);
    fs::remove_all(dir_);
    content::testing::write_all(dir_ / "bin/game.exe", "exe");
    spoil(state_dir_of(dir_) / "pending.json");
    content::testing::write_all(state_dir_of(dir_) / "staging" / "0.vpart", "partial");
    EXPECT_TRUE(pending_record_damaged(dir_));
    auto abandoned = abandon_install(dir_);
    ASSERT_TRUE(abandoned) << abandoned.error().message();
    EXPECT_FALSE(*abandoned);
    EXPECT_EQ(files_under(dir_), (std::set<std::string>{"bin/", "bin/game.exe"}));
  }
}

TEST_F(Uninstall, a_file_that_cannot_be_deleted_stops_the_call_and_the_records_stay) {
  install(make_build(kBuild1, {{"a.pak", "a"}, {"b.pak", "b"}, {"c.pak", "c"}}));
  fs::remove(dir_ / "b.pak");
  content::testing::write_all(dir_ / "b.pak" / "inside.txt", "x");  // a folder at a file's place

  auto report = remove_installation(dir_);
  ASSERT_FALSE(report);
  ASSERT_TRUE(report.error().is<content::DepotError::Io>());
  EXPECT_EQ(report.error().get_if<content::DepotError::Io>()->path, dir_ / "b.pak");
  EXPECT_FALSE(fs::exists(dir_ / "a.pak"));  // deleted before stays deleted
  EXPECT_TRUE(fs::exists(dir_ / "c.pak"));
  EXPECT_TRUE(fs::exists(state_dir_of(dir_) / "installed.json"));
}

TEST_F(Uninstall, nothing_installed_is_not_installed) {
  for (const fs::path& dir : {dir_, tmp_.path() / "no-such-folder"}) {
    fs::create_directories(dir_);
    auto report = remove_installation(dir);
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().is<content::DepotError::NotInstalled>()) << report.error().message();
  }
}

TEST_F(Uninstall, bookkeeping_folder_that_is_a_link_loses_only_the_link) {
  install(make_build(kBuild1, {{"bin/game.exe", "exe"}}));
  // Move the records elsewhere and leave a link in their place.
  const fs::path elsewhere = tmp_.path() / "elsewhere";
  fs::rename(state_dir_of(dir_), elsewhere);
  content::testing::write_all(elsewhere / "staging" / "precious.txt", "keep me");
  fs::create_directory_symlink(elsewhere, state_dir_of(dir_));

  // Abandoning refuses to work through the link.
  auto abandoned = abandon_install(dir_);
  ASSERT_FALSE(abandoned);
  EXPECT_EQ(abandoned.error().message(), "integrity check failed: " + (state_dir_of(dir_) / "installed.json").string() +
                                             " is damaged: the .velmarix folder was replaced by a link");

  // Records behind a link are not this folder's to go by: nothing is
  // deleted on their word.
  auto report = remove_installation(dir_);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), "integrity check failed: " + (state_dir_of(dir_) / "installed.json").string() +
                                          " is damaged: the .velmarix folder was replaced by a link");
  EXPECT_TRUE(installed_record_damaged(dir_));
  EXPECT_EQ(read_all(dir_ / "bin/game.exe"), "exe");

  // What the manager does then: the link goes, never what it points at, and
  // the files stay in a folder left to the game.
  auto forgotten = forget_installation(dir_, content::testing::kTestGameId);
  ASSERT_TRUE(forgotten) << forgotten.error().message();
  EXPECT_EQ(*forgotten, (UninstallReport{{}, 0, true}));
  EXPECT_EQ(files_under(dir_), (std::set<std::string>{".velmarix/", ".velmarix/kept.json", "bin/", "bin/game.exe"}));
  EXPECT_EQ(content::testing::read_all(elsewhere / "staging" / "precious.txt"), "keep me");
  EXPECT_TRUE(fs::exists(elsewhere / "installed.json"));
}

// What the update placed (data/new.pak) goes with its pending record: no
// record would name it afterwards.
TEST_F(Uninstall, abandon_with_an_installed_build_drops_staging_pending_and_what_the_update_placed) {
  install(make_build(kBuild1, {{"bin/game.exe", "exe1"}}));
  auto update = make_build(kBuild2, {{"bin/game.exe", "exe2"}, {"data/new.pak", "new"}});
  start_install(update, {{"data/new.pak", "new"}});
  // A staging folder that is a link elsewhere loses only the link.
  const fs::path elsewhere = tmp_.path() / "elsewhere";
  content::testing::write_all(elsewhere / "precious.txt", "keep me");
  fs::remove_all(state_dir_of(dir_) / "staging");
  fs::create_directory_symlink(elsewhere, state_dir_of(dir_) / "staging");

  for (int round = 0; round < 2; ++round) {  // the second finds nothing left to drop
    auto abandoned = abandon_install(dir_);
    ASSERT_TRUE(abandoned) << abandoned.error().message();
    EXPECT_TRUE(*abandoned);
    EXPECT_EQ(files_under(dir_),
              (std::set<std::string>{".velmarix/", ".velmarix/installed.json", "bin/", "bin/game.exe"}));
  }
  EXPECT_EQ(content::testing::read_all(elsewhere / "precious.txt"), "keep me");
  EXPECT_EQ(content::testing::read_all(dir_ / "bin/game.exe"), "exe1");
}

TEST_F(Uninstall, abandon_with_an_installed_build_drops_a_pending_record_that_cannot_be_read) {
  install(make_build(kBuild1, {{"bin/game.exe", "exe1"}}));
  content::testing::write_all(state_dir_of(dir_) / "pending.json" / "inside.txt", "x");
  auto abandoned = abandon_install(dir_);
  ASSERT_TRUE(abandoned) << abandoned.error().message();
  EXPECT_TRUE(*abandoned);
  EXPECT_EQ(files_under(dir_),
            (std::set<std::string>{".velmarix/", ".velmarix/installed.json", "bin/", "bin/game.exe"}));
}

TEST_F(Uninstall, abandon_without_an_installed_build_uninstalls) {
  auto build = make_build(kBuild1, {{"bin/game.exe", "exe"}, {"data/level.pak", "pak"}});
  start_install(build, {{"bin/game.exe", "exe"}});
  auto abandoned = abandon_install(dir_);
  ASSERT_TRUE(abandoned) << abandoned.error().message();
  EXPECT_FALSE(*abandoned);
  EXPECT_FALSE(fs::exists(dir_));

  // Nothing there at all is a normal false as well.
  abandoned = abandon_install(dir_);
  ASSERT_TRUE(abandoned) << abandoned.error().message();
  EXPECT_FALSE(*abandoned);
}

}  // namespace
}  // namespace velmarix::install
