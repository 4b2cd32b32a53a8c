// Building the manager from the state folder, and its small state operations.

#include "downloads/manager.hpp"

#include <gtest/gtest.h>

#include "install/install_records.hpp"
#include "install/registry.hpp"
#include "install/verify.hpp"
#include "content/testing/signed_install.hpp"
#include "content/testing/folder_chunk_source.hpp"
#include "content/write_file_atomic.hpp"
#include "downloads/download_errors.hpp"
#include "downloads/testing/manager_fixture.hpp"

namespace velmarix::downloads {
namespace {

namespace fs = std::filesystem;
using content::testing::write_all;
using testing::kGame;
using testing::ManagerFixture;

// Each value names a layout that prepare() builds in the game folder before the manager opens.
// Missing leaves the game folder absent, so the registry points at nothing.
enum class Folder {
  Empty,
  Installed,
  InstalledAndPending,
  PendingOnly,
  DamagedInstalled,
  UnreadableInstalled,
  UnparsableManifest,
  InstalledAndDamagedPending,
  InstalledAndUnreadablePending,
  UnreadablePendingOnly,
  // .velmarix moved to a copy beside the game folder, a link in its place.
  LinkedBookkeeping,
  // .velmarix a link to a folder that is gone.
  DanglingBookkeeping,
  Missing
};

// Adds to the shared manager fixture a game folder under the library. The folder is named
// test-game, the same slug that register_game() writes to the registry.
struct ManagerNewTest : ::testing::Test, ManagerFixture {
  fs::path dir = library / "test-game";

  // Build 1 (version 1.0.0) is made in the store before the Missing early return, so every case
  // has the same build. Each damaged layout starts from a real install and then spoils it, so its
  // files match the build.
  void prepare(Folder folder) {
    const auto b = build(testing::kBuild1, "1.0.0");
    // The game's bookkeeping folder, which the comments call .velmarix. It holds installed.json,
    // pending.json and kept.json.
    const fs::path records = install::state_dir_of(dir);
    // Returns before the folder is created, so the manager opens over a registered path that does
    // not exist.
    if (folder == Folder::Missing) return;
    fs::create_directories(dir);
    // Every layout that needs a real installed build on the stable channel installs one from the
    // store first; the other layouts start from an empty folder.
    if (folder == Folder::Installed || folder == Folder::InstalledAndPending || folder == Folder::DamagedInstalled ||
        folder == Folder::UnreadableInstalled || folder == Folder::UnparsableManifest ||
        folder == Folder::InstalledAndDamagedPending || folder == Folder::InstalledAndUnreadablePending ||
        folder == Folder::LinkedBookkeeping || folder == Folder::DanglingBookkeeping) {
      content::testing::FolderChunkSource source(store);
      install::InstallOptions options;
      options.channel = "stable";
      ASSERT_TRUE(install::install_build(dir, b, source, options));
    }
    // Writes the pending record atomically with build 1's envelope, the stable channel and a fixed
    // timestamp. For PendingOnly no installed record exists beside it, which the start reads as an
    // install still to run.
    if (folder == Folder::InstalledAndPending || folder == Folder::PendingOnly) {
      ASSERT_TRUE(content::write_file_atomic(records / "pending.json",
                                             install::pending_to_json({b.envelope, "stable", "2026-01-01T00:00:00Z"})));
    }
    // Replaces the installed record with text that is not valid JSON, so reading it fails at
    // parsing rather than at opening.
    if (folder == Folder::DamagedInstalled) write_all(records / "installed.json", "{not json");
    if (folder == Folder::InstalledAndDamagedPending) write_all(records / "pending.json", "{not json");
    // Writing a file inside pending.json makes pending.json a folder, so reading it as a file
    // fails whatever the permissions are.
    if (folder == Folder::InstalledAndUnreadablePending || folder == Folder::UnreadablePendingOnly) {
      write_all(records / "pending.json" / "inside", "x");
    }
    // The install already wrote installed.json as a file, so it must be removed before a folder
    // can take its name.
    if (folder == Folder::UnreadableInstalled) {
      // Cannot be read as root either: a folder in the record's place.
      fs::remove(records / "installed.json");
      write_all(records / "installed.json" / "inside", "x");
    }
    // Moves the bookkeeping beside the game folder and puts a directory link in its place. The
    // dangling case also deletes the copy, so the link leads nowhere.
    if (folder == Folder::LinkedBookkeeping || folder == Folder::DanglingBookkeeping) {
      const fs::path copy = library / "records-copy";
      fs::copy(records, copy, fs::copy_options::recursive);
      fs::remove_all(records);
      if (folder == Folder::DanglingBookkeeping) fs::remove_all(copy);
      fs::create_directory_symlink(copy, records);
    }
    // Keeps the installed record valid JSON but replaces its manifest with an empty object. The
    // record can still be read, yet its manifest cannot be used.
    if (folder == Folder::UnparsableManifest) {
      auto record = install::read_installed(dir);
      ASSERT_TRUE(record && *record);
      (*record)->envelope.manifest = "{}";
      ASSERT_TRUE(content::write_file_atomic(records / "installed.json", install::installed_to_json(**record)));
    }
  }
  // Registers exactly one install: the test game on stable, slug test-game, title Test Game, in
  // dir.
  void register_game() {
    ASSERT_TRUE(install::save_registry(state / "installs.json",
                                       {{{std::string(kGame), "test-game", "stable", "Test Game", dir}}}));
  }
  // A registry that fails to load counts as not registered, the same as one with no entries.
  bool registered() {
    auto r = install::load_registry(state / "installs.json");
    return r && !r->installs.empty();
  }
};

// With no state folder on disk, opening must list no installs and must not create the folder.
TEST_F(ManagerNewTest, fresh_state_folder_gives_an_empty_manager_and_writes_nothing) {
  open();
  EXPECT_TRUE(manager->installs().empty());
  EXPECT_FALSE(fs::exists(state));
}

// Each row sets up a folder layout, a jobs.json and an optional paused.json, then opens the
// manager. It checks the entry it builds, the queue, and whether the registry keeps the game.
TEST_F(ManagerNewTest, starting_state_comes_from_bookkeeping_and_job_files) {
  // An empty status means no entry is expected. The kind is the job kind the entry should carry.
  // The queued flag expects exactly one queued job. The kept flag expects the game to still be in
  // the registry after open.
  struct Case {
    const char* name;
    Folder folder;
    const char* jobs;
    bool paused;
    std::string_view status;
    JobKind kind;
    bool queued;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"installed", Folder::Installed, "[]", false, "installed", JobKind::None, false, true},
      {"installed, pending", Folder::InstalledAndPending, "[]", false, "queued", JobKind::Update, true, true},
      {"installed, pending, paused", Folder::InstalledAndPending, "[]", true, "paused", JobKind::Update, false, true},
      {"installed, update job", Folder::Installed, R"([[["G","stable"],"update"]])", false, "queued", JobKind::Update,
       true, true},
      {"installed, install job", Folder::Installed, R"([[["G","stable"],"install"]])", false, "installed",
       JobKind::None, false, true},
      {"pending only", Folder::PendingOnly, "[]", false, "queued", JobKind::Install, true, true},
      {"pending only, paused", Folder::PendingOnly, "[]", true, "paused", JobKind::Install, false, true},
      {"empty, install job", Folder::Empty, R"([[["G","stable"],"install"]])", false, "queued", JobKind::Install, true,
       true},
      {"empty, update job", Folder::Empty, R"([[["G","stable"],"update"]])", false, "", JobKind::None, false, false},
      {"empty, no job", Folder::Empty, "[]", false, "", JobKind::None, false, false},
      // A folder that cannot be read still holds the player's files.
      {"damaged installed.json", Folder::DamagedInstalled, "[]", false, "needs_repair", JobKind::None, false, true},
      {"unparsable manifest", Folder::UnparsableManifest, "[]", false, "needs_repair", JobKind::None, false, true},
      {"folder missing", Folder::Missing, "[]", false, "needs_repair", JobKind::None, false, true},
      // No job can start over a pending record it cannot read.
      {"installed, damaged pending.json", Folder::InstalledAndDamagedPending, "[]", false, "needs_repair",
       JobKind::None, false, true},
      {"installed, pending.json that cannot be read, update job", Folder::InstalledAndUnreadablePending,
       R"([[["G","stable"],"update"]])", false, "needs_repair", JobKind::None, false, true},
      {"pending.json that cannot be read, install job", Folder::UnreadablePendingOnly,
       R"([[["G","stable"],"install"]])", false, "needs_repair", JobKind::None, false, true},
  };
  // State, library and store are wiped for every row, so no row sees files left by an earlier one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state);
    fs::remove_all(library);
    fs::remove_all(store);
    prepare(c.folder);
    register_game();
    std::string jobs = c.jobs;
    // Each row's jobs JSON uses "G" as a placeholder for the id. Only the first match is replaced,
    // which is enough because each row holds at most one job.
    if (auto at = jobs.find("\"G\""); at != std::string::npos) jobs.replace(at, 3, "\"" + std::string(kGame) + "\"");
    write_all(state / "jobs.json", jobs);
    // The paused file lists the key as an id and channel pair. With it, a pending job shows as
    // paused and stays out of the queue while keeping its kind.
    if (c.paused) write_all(state / "paused.json", "[[\"" + std::string(kGame) + "\",\"stable\"]]");

    open();
    auto e = manager->entry(key());
    // An update job over an empty folder, or no job at all, leaves no entry. Those rows also
    // expect the game dropped from the registry.
    if (c.status.empty()) {
      EXPECT_FALSE(e);
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e->state.status(), c.status);
      EXPECT_EQ(e->kind, c.kind);
      EXPECT_EQ(e->game, game());
      EXPECT_EQ(e->dir, dir);
    }
    // The queue holds the key's job only when the row expects one, so a paused row must not queue
    // even though its entry keeps the kind.
    EXPECT_EQ(manager->queued_jobs().size(), c.queued ? 1u : 0u);
    EXPECT_EQ(registered(), c.kept);
  }
}

// The version and build id of an installed entry come from the installed record written by
// prepare().
TEST_F(ManagerNewTest, installed_entry_carries_version_and_build) {
  prepare(Folder::Installed);
  register_game();
  open();
  auto e = manager->entry(key());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->state, InstallState(InstallState::Installed{"1.0.0"}));
  EXPECT_EQ(e->version, "1.0.0");
  EXPECT_EQ(e->build_id, testing::kBuild1);
}

// Both registry entries share the id and the stable channel. Opening keeps a single entry, and its
// title shows that the later entry replaced the earlier one.
TEST_F(ManagerNewTest, two_registry_entries_of_one_game_give_one_entry_the_later) {
  prepare(Folder::Installed);
  ASSERT_TRUE(install::save_registry(state / "installs.json",
                                     {{{std::string(kGame), "old", "stable", "Old", dir},
                                       {std::string(kGame), "test-game", "stable", "Test Game", dir}}}));
  open();
  ASSERT_EQ(manager->installs().size(), 1u);
  EXPECT_EQ(manager->installs()[0].title, "Test Game");
}

// Each damaged or missing layout is tried twice from a fresh setup: once repaired through a queued
// Repair job, and once uninstalled.
TEST_F(ManagerNewTest, a_game_whose_install_is_damaged_or_gone_can_be_repaired_or_uninstalled) {
  struct Case {
    const char* name;
    Folder folder;
    bool folder_left;  // after an uninstall: the game's files stay where they are unknown
  };
  const Case cases[] = {
      {"damaged installed.json", Folder::DamagedInstalled, true},
      {"installed.json that cannot be read", Folder::UnreadableInstalled, true},
      {"unparsable manifest", Folder::UnparsableManifest, true},
      {"folder missing", Folder::Missing, false},
      // Read through no link: the records behind one are not the folder's.
      {".velmarix a link to a copy", Folder::LinkedBookkeeping, true},
      {".velmarix a link to nothing", Folder::DanglingBookkeeping, true},
      // The installed record still names every file: the uninstall removes them.
      {"pending.json that cannot be read beside the installed build", Folder::InstalledAndUnreadablePending, false},
  };
  // Reads the three build files so the uninstall path can compare their contents before and after.
  const auto files = [&] {
    return std::vector<std::string>{content::testing::read_all(dir / "bin/game.exe"),
                                    content::testing::read_all(dir / "data/a.pak"),
                                    content::testing::read_all(dir / "data/b.pak")};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both paths rebuild state, library and store, so the uninstall path never sees files that the
    // repair path wrote back.
    for (const bool repair : {true, false}) {
      SCOPED_TRACE(repair ? "repair" : "uninstall");
      fs::remove_all(state);
      fs::remove_all(library);
      fs::remove_all(store);
      prepare(c.folder);
      register_game();
      open();
      // Every layout in the table must open as needing repair before any command runs.
      ASSERT_EQ(state_of(key()), InstallState(InstallState::NeedsRepair{}));
      // The build is published and the worker started only after opening, so the open itself could
      // not have fetched anything.
      publish(testing::kBuild1, "1.0.0");
      start();

      if (repair) {
        // The channel's build goes in again, as the repair command queues it.
        ASSERT_TRUE(manager->check_idle(kGame, "stable"));
        // A Repair job installs the channel's build over the damaged folder. verify_install then
        // checks the files against the trusted keys and expects nothing mismatched or missing.
        ASSERT_TRUE(manager->enqueue(key(), JobKind::Repair));
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(state_of(key()), InstallState(InstallState::Installed{"1.0.0"}));
        auto report = install::verify_install(dir, content::testing::local_trusted_keys(), true);
        ASSERT_TRUE(report) << report.error().message();
        EXPECT_TRUE(report->mismatched.empty() && report->missing.empty());
        EXPECT_TRUE(ui->notices().empty()) << ui->notices().front().message.text;
      } else {
        // The snapshot is taken only where the folder should survive. In the Missing layout there
        // are no files to read, and with an unreadable pending record the installed record lets
        // the uninstall remove every file.
        const auto before = c.folder_left ? files() : std::vector<std::string>{};
        auto left = manager->uninstall(kGame, "stable");
        ASSERT_TRUE(left) << left.error().text;
        // uninstall() returns whether the folder was left on disk, which must match the row.
        EXPECT_EQ(*left, c.folder_left);
        EXPECT_FALSE(manager->entry(key()));
        EXPECT_FALSE(registered());
        if (c.folder_left) {
          EXPECT_EQ(files(), before) << "files no record names are not ours to remove";
          // The folder stays the game's: installing it again takes it back.
          ASSERT_TRUE(manager->install(game(), "stable"));
          ASSERT_TRUE(wait_for_state<InstallState::Installed>(key()));
        }
      }
      // The worker stops before the next path so the fresh setup does not race a running job.
      stop();
    }
  }
}

TEST_F(ManagerNewTest, an_uninstall_cut_short_after_its_records_went_leaves_the_folder_to_the_game) {
  // The records are gone, the player's file and a file of the build stay:
  // the uninstall done again at the next start keeps the folder for the
  // game, which then installs there again.
  prepare(Folder::Installed);
  register_game();
  // Adds a file the build does not name, standing for the player's own data.
  write_all(dir / "saves" / "slot1.sav", "the player's own");
  // Removes the whole bookkeeping folder while the build's files stay. This is the state an
  // uninstall cut short after its records were gone would leave.
  fs::remove_all(install::state_dir_of(dir));
  // An uninstall job left in jobs.json is what makes the start list the game as
  // uninstall_unfinished rather than dropping it.
  write_all(state / "jobs.json", R"([[[")" + std::string(kGame) + R"(","stable"],"uninstall"]])");
  open();
  EXPECT_EQ(state_of(key())->status(), InstallState(InstallState::UninstallUnfinished{}).status());
  publish(testing::kBuild1, "1.0.0");
  start();
  // With no records, the uninstall's removal fails as NotInstalled. The folder is then kept for
  // the game and, being still a folder, reported as left.
  auto left = manager->uninstall(kGame, "stable");
  ASSERT_TRUE(left) << left.error().text;
  EXPECT_TRUE(*left);
  EXPECT_FALSE(registered());
  // Reinstalling takes back the folder kept for this game with no notice, and the player's save
  // survives the new install.
  ASSERT_TRUE(manager->install(game(), "stable"));
  ASSERT_TRUE(wait_for_state<InstallState::Installed>(key()));
  EXPECT_TRUE(ui->notices().empty()) << ui->notices().front().message.text;
  EXPECT_EQ(content::testing::read_all(dir / "saves" / "slot1.sav"), "the player's own");
  stop();
}

TEST_F(ManagerNewTest, a_game_dropped_at_start_can_be_installed_again_into_its_folder) {
  // Its records went, its files stayed: the game leaves the list at start,
  // and installing it again takes its folder back. A folder that another
  // game's uninstall left stays that game's.
  struct Case {
    const char* name;
    // Damages the bookkeeping folder after a real install. The flag records whether a later
    // install of the same game may claim the folder.
    std::function<void(const fs::path& records)> spoil;
    bool taken_back;
  };
  const Case cases[] =
      {
          {"installed.json missing", [](const fs::path& records) { fs::remove(records / "installed.json"); }, true},
          {".velmarix a file",
           [](const fs::path& records) {
    // Replaces the bookkeeping folder with a plain file of the same name.
    fs::remove_all(records);
    write_all(records, "x");
           },
           true},
          {"another game's kept.json",
           [](const fs::path& records) {
    // Drops the installed record and writes a kept.json for the id given here, which the case
    // treats as another game's claim on the folder.
    fs::remove(records / "installed.json");
    write_all(records / "kept.json", install::kept_to_json({"d4d4d4d4-0000-4000-8000-0000000000ff"}));
           },
           false},
             };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state);
    fs::remove_all(library);
    fs::remove_all(store);
    prepare(Folder::Installed);
    write_all(dir / "saves" / "slot1.sav", "the player's own");
    c.spoil(install::state_dir_of(dir));
    register_game();
    // In every case the open drops the game from both the entries and the registry.
    open();
    EXPECT_FALSE(manager->entry(key()));
    EXPECT_FALSE(registered());
    publish(testing::kBuild1, "1.0.0");
    start();

    // The command itself succeeds either way; a refusal only shows later, as a notice once the
    // worker has run.
    auto installed = manager->install(game(), "stable");
    ASSERT_TRUE(installed) << installed.error().text;
    // When the folder is taken back the game reaches Installed with no notice. Otherwise the job
    // ends with the entry paused and exactly one notice naming the folder's top-level entries.
    if (c.taken_back) {
      ASSERT_TRUE(wait_for_state<InstallState::Installed>(key()));
      EXPECT_TRUE(ui->notices().empty()) << ui->notices().front().message.text;
    } else {
      ASSERT_TRUE(wait_idle());
      EXPECT_EQ(state_of(key())->status(), "paused");
      ASSERT_EQ(ui->notices().size(), 1u);
      EXPECT_EQ(ui->notices().front().message,
                install_refused_error("the folder is not empty and is not a Velmarix install: it holds bin/, data/, "
                                      "saves/"));
    }
    // Whichever way the install went, the player's file is left as it was.
    EXPECT_EQ(content::testing::read_all(dir / "saves" / "slot1.sav"), "the player's own");
    stop();
  }
}

TEST_F(ManagerNewTest, a_folder_whose_bookkeeping_names_no_game_is_refused_with_the_players_files_untouched) {
  // An emptied bookkeeping folder beside files says nothing of whose they
  // are: the player's file at a path of the build stays as it is.
  prepare(Folder::Installed);
  // Overwrites a file at a path the build also uses, so any install that wrote there would destroy
  // the player's content.
  write_all(dir / "data" / "a.pak", "the player's own");
  // No register_game() runs here. With only the installed record removed, the bookkeeping folder
  // remains but names no game.
  fs::remove(install::state_dir_of(dir) / "installed.json");
  open();
  publish(testing::kBuild1, "1.0.0");
  start();
  // The refusal arrives as a single notice tagged with the game's id. It lists only bin/ and
  // data/, because no saves folder was made.
  auto installed = manager->install(game(), "stable");
  ASSERT_TRUE(installed) << installed.error().text;
  ASSERT_TRUE(wait_idle());
  ASSERT_EQ(ui->notices().size(), 1u);
  EXPECT_EQ(ui->notices().front().message,
            install_refused_error("the folder is not empty and is not a Velmarix install: it holds bin/, data/"));
  EXPECT_EQ(ui->notices().front().game_id, game().id);
  EXPECT_EQ(content::testing::read_all(dir / "data" / "a.pak"), "the player's own");
  stop();
}

TEST_F(ManagerNewTest, a_dropped_game_leaves_nothing_in_a_folder_no_install_could_have_used) {
  // installs.json changed by hand: the install-location rules refuse a path
  // with "..", though it leads to the game's folder.
  prepare(Folder::Installed);
  fs::remove(install::state_dir_of(dir) / "installed.json");
  fs::create_directories(library / "elsewhere");
  // Builds a path with a ".." that still leads to dir, and writes it into the registry in place of
  // the plain one.
  const fs::path roundabout = library / "elsewhere" / ".." / dir.filename();
  ASSERT_TRUE(install::save_registry(state / "installs.json",
                                     {{{std::string(kGame), "test-game", "stable", "Test Game", roundabout}}}));
  open();
  EXPECT_FALSE(manager->entry(key()));
  EXPECT_FALSE(registered());
  // Unlike the dropped games that keep their folder, nothing is written into the bookkeeping
  // folder here. It stays empty after installed.json was removed.
  EXPECT_TRUE(fs::is_empty(install::state_dir_of(dir)));
}

// mark_paused takes its progress from the byte counters as done divided by total, capped at 1. So
// 300 of 1200 gives 0.25, 5 of 4 is capped to 1.0, and 0 of 0 gives 0.0 rather than dividing by
// zero.
TEST_F(ManagerNewTest, mark_paused_takes_byte_progress_at_most_one) {
  prepare(Folder::Installed);
  register_game();
  open();
  struct Case {
    std::uint64_t done, total;
    double progress;
  };
  for (const auto& c : std::vector<Case>{{0, 0, 0.0}, {300, 1200, 0.25}, {5, 4, 1.0}}) {
    // Each round starts from Downloading at 0.5. That value must not carry into the paused state,
    // which comes from the counters alone.
    manager->set_state(key(), InstallState::Downloading{0.5});
    // The counters move only through the progress callback; drive it directly.
    manager->progress_callback(key())({c.done, c.total, 0, install::InstallStage::Downloading});
    manager->mark_paused(key());
    EXPECT_EQ(manager->entry(key())->state, InstallState(InstallState::Paused{c.progress}));
    // Pausing also clears the reported download speed.
    EXPECT_EQ(manager->entry(key())->bytes_per_second, 0u);
  }
}

// Accepts a hyphenated id in either letter case and known channels only. Path traversal, an id
// without hyphens, a capitalised channel and a channel with a path in it are all refused as
// DepotError::Other.
TEST(JobKeyCheck, accepts_hyphenated_uuids_and_known_channels_only) {
  EXPECT_TRUE(check_job_key({std::string(kGame), "stable"}));
  EXPECT_TRUE(check_job_key({"7F0C5B8E-3C1A-4D5E-9A7B-2F6E1D0C9B8A", "demo"}));
  for (const auto& [id, channel] : std::vector<std::pair<std::string, std::string>>{
           {"../../admin", "stable"},
           {"7f0c5b8e3c1a4d5e9a7b2f6e1d0c9b8a", "stable"},
           {std::string(kGame), "Stable"},
           {std::string(kGame), "stable/../x"},
       }) {
    auto ok = check_job_key({id, channel});
    ASSERT_FALSE(ok) << id << " " << channel;
    EXPECT_TRUE(ok.error().is<content::DepotError::Other>());
  }
}

}  // namespace
}  // namespace velmarix::downloads
