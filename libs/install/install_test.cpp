/*
 * Tests install_build end to end against a temporary game folder and a local chunk store. Each
 * test makes a build with the fixture helpers and installs it through a FolderChunkSource, which
 * counts fetches and records what was announced. It then checks the files on disk, the report's
 * counters, the progress callbacks, and the records read back with read_installed and
 * verify_install. Many tests install two or three times in one Fixture, so a later call sees the
 * earlier call's installed record; that is how updates, same-build passes and repairs are reached.
 * The folder-rule and placing tests run a table of prepared folder states through one loop and
 * compare the tree before and after.
 */
#include "install/install.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "install/install_records.hpp"
#include "install/verify.hpp"
#include "platform/fs.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "content/testing/folder_chunk_source.hpp"
#include "install/testing/install_fixture.hpp"
#include "content/testing/test_build.hpp"
#include "content/testing/signed_install.hpp"

// The case tables keep their hand layout: clang-format 16 indents a lambda
// inside a table row from the statement that holds the table.
// clang-format off

namespace velmarix::install {
namespace {

namespace fs = std::filesystem;
using content::testing::FolderChunkSource;
using content::testing::random_content;
using content::testing::read_all;
using content::testing::TestBuild;
using content::testing::write_all;
using testing::build_from;
using testing::entries;
using testing::files_a;
using testing::kBuildA;
using testing::kBuildB;

using Fixture = testing::InstallFixture;

// Every install in this file goes through here, with four workers unless a test says otherwise;
// the first test's progress callback takes a lock for that reason.
InstallOptions options(std::size_t workers = 4) { return testing::install_options(workers); }

// Every file of the build is at its path with the build's bytes.
void expect_files_match(const fs::path& dir, const std::map<std::string, std::string>& files) {
  // Only the build's own paths are read, so extra files left in the folder pass unnoticed here;
  // tests that care about leftovers check them with entries or fs::exists.
  for (const auto& [path, content] : files) {
    EXPECT_EQ(content::testing::read_all(dir / path), content) << path;
  }
}

// A fresh install into an empty folder checks four things: the report's counters, that each chunk
// is fetched and announced once, the exact progress sequence, and the installed record read back.
TEST(InstallBuild, fresh_install_writes_every_file_and_leaves_only_installed_json) {
  Fixture f;
  const auto files = files_a();
  const auto build = build_from(f.store, kBuildA, files);
  content::testing::FolderChunkSource source(f.store);

  // The callback may be called while several workers run, so pushes into `reports` are serialised
  // by this mutex.
  std::mutex mu;
  std::vector<InstallProgress> reports;
  auto opts = options();
  opts.progress = [&](const InstallProgress& p) {
    std::lock_guard lock(mu);
    reports.push_back(p);
  };
  auto report = install_build(f.dir, build, source, opts);
  ASSERT_TRUE(report) << report.error().message();

  expect_files_match(f.dir, files);
  // The pending record and the staging folder are gone after success; only the installed record
  // stays in the bookkeeping folder.
  EXPECT_EQ(entries(f.dir / ".velmarix"), std::vector<std::string>{"installed.json"});
  EXPECT_EQ(report->kind, InstallKind::Fresh);
  // Every file of a fresh install is written, so files_written is the build's file count and
  // files_unchanged is zero.
  EXPECT_EQ(report->files_written, files.size());
  EXPECT_EQ(report->files_unchanged, 0u);
  EXPECT_EQ(report->bytes_total, build.manifest.install_size);
  // The shared chunks of the two equal files are fetched once.
  EXPECT_EQ(report->chunks_downloaded, build.manifest.chunks.size());
  // total_fetches equal to the chunk count, together with each count being 1 below, rules out both
  // a second fetch and a missed one.
  EXPECT_EQ(source.total_fetches(), build.manifest.chunks.size());
  for (const auto& [hash, n] : source.fetch_counts()) EXPECT_EQ(n, 1u) << hash;

  // The announcement lists every chunk once, ascending by index.
  ASSERT_EQ(source.prepared().size(), 1u);
  std::vector<std::string> all;
  for (const auto& c : build.manifest.chunks) all.push_back(c.hash);
  EXPECT_EQ(source.prepared()[0], all);

  // Progress: checking, transfer from 0 up to the total, verifying, placing.
  const std::uint64_t w = build.manifest.install_size;
  // At least four reports are needed: Checking, the opening Downloading at zero, then Verifying
  // and Placing at the end.
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports.front(), (InstallProgress{0, w, 0, InstallStage::Checking}));
  EXPECT_EQ(reports[1], (InstallProgress{0, w, 0, InstallStage::Downloading}));
  std::uint64_t max_done = 0;
  // The loop covers only the middle reports. With six reports, i runs over 2 and 3. With exactly
  // four it runs zero times and max_done stays 0, which fails unless w is 0, so at least one
  // mid-transfer report must reach the total.
  for (std::size_t i = 2; i + 2 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].stage, InstallStage::Downloading);
    max_done = std::max(max_done, reports[i].done);
  }
  EXPECT_EQ(max_done, w);
  // The third field carries bytes_downloaded from the report, so the last two reports must agree
  // with the final report's count.
  EXPECT_EQ(reports[reports.size() - 2], (InstallProgress{w, w, report->bytes_downloaded, InstallStage::Verifying}));
  EXPECT_EQ(reports.back(), (InstallProgress{w, w, report->bytes_downloaded, InstallStage::Placing}));

  auto installed = read_installed(f.dir);
  // read_installed can fail, or succeed with no record; both the outer result and the inner record
  // must be present.
  ASSERT_TRUE(installed && *installed);
  EXPECT_EQ((*installed)->envelope, build.envelope);
  EXPECT_EQ((*installed)->channel, "stable");
  ASSERT_EQ((*installed)->files.size(), files.size());
  for (const auto& rec : (*installed)->files) {
    // matches_record compares each installed file with its recorded entry, so the record written
    // at the end describes what is really on disk.
    EXPECT_TRUE(matches_record(f.dir / rec.path, &rec)) << rec.path;
  }
}

// Only the first manifest file is marked Exec; every other file must come out without the owner's
// execute bit.
TEST(InstallBuild, files_the_build_marks_exec_can_be_run_and_no_other) {
  Fixture f;
  auto build = build_from(f.store, kBuildA, files_a());
  ASSERT_GE(build.manifest.files.size(), 2u);
  build.manifest.files[0].mode = content::FileMode::Exec;
  content::testing::FolderChunkSource source(f.store);
  ASSERT_TRUE(install_build(f.dir, build, source, options()));
  for (std::size_t i = 0; i < build.manifest.files.size(); ++i) {
    const auto perms = fs::status(f.dir / build.manifest.files[i].path).permissions();
    // Only the owner bit is tested: a true result is required for index 0 and a false one for
    // every other index.
    EXPECT_EQ((perms & fs::perms::owner_exec) != fs::perms::none, i == 0) << build.manifest.files[i].path;
  }
}

// A build that marks `execs` (paths) executable and no other file, signed so
// that a verify accepts its record.
content::VerifiedManifest with_execs(content::VerifiedManifest build, const std::set<std::string>& execs) {
  // Every file gets a mode, so any Exec mark the build had on a file not in `execs` is cleared.
  for (auto& file : build.manifest.files) {
    file.mode = execs.contains(file.path) ? content::FileMode::Exec : content::FileMode::File;
  }
  // The envelope carries its own JSON copy of the manifest; it is rewritten so the signed copy
  // holds the new modes, which is what verify_install with local_trusted_keys later checks.
  build.envelope.manifest = *content::manifest_to_json(build.manifest);
  return content::testing::signed_locally(std::move(build));
}

// Any one of the three execute bits counts; the drive-emulation tests rely on this, since a drive
// without marks may show only some of them.
bool runnable(const fs::path& file) {
  return (fs::status(file).permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
         fs::perms::none;
}

// Build B holds the same bytes as A with the mark moved from bin/game.exe to data/level1.pak. The
// update therefore only changes modes, and each damaged mode is then found and repaired without a
// fetch.
TEST(InstallBuild, the_execute_mark_follows_the_build_through_updates_verify_and_repair) {
  Fixture f;
  const auto files = files_a();
  const auto a = with_execs(build_from(f.store, kBuildA, files), {"bin/game.exe"});
  content::testing::FolderChunkSource first(f.store);
  ASSERT_TRUE(install_build(f.dir, a, first, options()));
  const auto keys = content::testing::local_trusted_keys();

  // The same files, the other way round: the update fetches nothing and
  // only the marks change.
  const auto b = with_execs(build_from(f.store, kBuildB, files), {"data/level1.pak"});
  content::testing::FolderChunkSource second(f.store);
  auto report = install_build(f.dir, b, second, options());
  ASSERT_TRUE(report) << report.error().message();
  // No fetch shows that equal content is matched even though the two builds differ in their marks.
  EXPECT_EQ(second.total_fetches(), 0u);
  EXPECT_FALSE(runnable(f.dir / "bin/game.exe"));
  EXPECT_TRUE(runnable(f.dir / "data/level1.pak"));

  // Each case damages one file's mode with fs::permissions, using `mark` and `how` as given.
  struct Case {
    const char* what;
    const char* path;
    fs::perms mark;
    fs::perm_options how;
  };
  const Case cases[] = {
      {"a stray mark on a data file", "data/level2.pak", fs::perms::others_exec, fs::perm_options::add},
      {"the program without its mark", "data/level1.pak", fs::perms::owner_exec | fs::perms::group_exec |
                                                               fs::perms::others_exec, fs::perm_options::remove},
  };
  // The cases run one after another on the same folder, so the second case starts from the state
  // the first case's repair left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::permissions(f.dir / c.path, c.mark, c.how);
    for (const bool deep : {false, true}) {
      // A quick and a deep verify must both name exactly the damaged path, so a mode difference is
      // caught without hashing.
      auto verified = verify_install(f.dir, keys, deep);
      ASSERT_TRUE(verified) << verified.error().message();
      EXPECT_EQ(verified->mismatched, std::vector<std::string>{c.path}) << "deep " << deep;
    }
    content::testing::FolderChunkSource repair(f.store);
    auto opts = options();
    opts.deep_verify = true;
    // The repair uses build b, the one now installed, with deep_verify on; fixing a mode must not
    // fetch anything.
    ASSERT_TRUE(install_build(f.dir, b, repair, opts));
    EXPECT_EQ(repair.total_fetches(), 0u);
    auto after = verify_install(f.dir, keys, true);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->mismatched.empty());
    // After each repair, only data/level1.pak, b's program, is runnable again.
    EXPECT_EQ(runnable(f.dir / c.path), std::string(c.path) == "data/level1.pak");
  }
}

// Sets a marks layer over a folder for the scope of a test.
struct MarksLayerScope {
  // The layer applies to `root` for as long as the scope lives; the platform emulates a drive that
  // ignores or refuses mode changes below it.
  MarksLayerScope(const fs::path& root, platform::MarksLayer layer) { platform::set_marks_layer(root, layer); }
  // The destructor restores the normal layer with an empty root, so a failing ASSERT that returns
  // early still leaves later tests on a normal drive.
  ~MarksLayerScope() { platform::set_marks_layer({}, platform::MarksLayer::Kept); }
};

// A library on a drive that keeps no marks (exFAT, NTFS): every file shows as
// runnable whatever the install sets, and clearing a mark either changes
// nothing or is refused. The install, an update and its verifies must pass
// there all the same; should the folder later sit on a drive that keeps
// marks, the next repair learns that and sets them.
TEST(InstallBuild, a_drive_that_keeps_no_execute_marks_installs_updates_and_verifies) {
  // Both emulated drive kinds run the same steps, each on a fresh Fixture.
  for (const auto layer : {platform::MarksLayer::IgnoresChanges, platform::MarksLayer::RefusesChanges}) {
    SCOPED_TRACE(layer == platform::MarksLayer::IgnoresChanges ? "changes ignored" : "changes refused");
    Fixture f;
    const auto files = files_a();
    const auto keys = content::testing::local_trusted_keys();
    const auto a = with_execs(build_from(f.store, kBuildA, files), {"bin/game.exe"});
    const auto b = with_execs(build_from(f.store, kBuildB, files), {"data/level1.pak"});
    {
      // The inner block ends the scope before the repair below, so the repair runs on a normal
      // drive.
      MarksLayerScope drive(f.tmp.path(), layer);
      // A is installed, then B moves the mark; both the install and the update must succeed with
      // no mismatch reported.
      for (const auto* build : {&a, &b}) {
        content::testing::FolderChunkSource source(f.store);
        auto report = install_build(f.dir, *build, source, options());
        ASSERT_TRUE(report) << report.error().message();
        for (const bool deep : {false, true}) {
          auto verified = verify_install(f.dir, keys, deep);
          ASSERT_TRUE(verified) << verified.error().message();
          EXPECT_EQ(verified->mismatched, std::vector<std::string>{}) << "deep " << deep;
        }
      }
      // The installed record notes that this drive keeps no marks, which is presumably what lets
      // the verifies above accept the runnable-looking files.
      EXPECT_EQ(read_installed(f.dir).value()->no_exec_marks, true);
      // Whether a mode change was ignored or refused, nothing is left in the bookkeeping folder.
      EXPECT_EQ(entries(f.dir / ".velmarix"), std::vector<std::string>{"installed.json"});
    }

    content::testing::FolderChunkSource repair(f.store);
    auto opts = options();
    opts.deep_verify = true;
    // This repair runs with the marks layer back to normal. It fetches nothing and clears the note
    // to nullopt rather than false, and afterwards the marks follow b again.
    ASSERT_TRUE(install_build(f.dir, b, repair, opts));
    EXPECT_EQ(repair.total_fetches(), 0u);
    EXPECT_EQ(read_installed(f.dir).value()->no_exec_marks, std::nullopt);
    EXPECT_TRUE(runnable(f.dir / "data/level1.pak"));
    EXPECT_FALSE(runnable(f.dir / "bin/game.exe"));
    auto after = verify_install(f.dir, keys, false);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->mismatched.empty());
  }
}

// A folder installed on a drive that keeps marks, then copied to one that
// keeps none and put where it was (a library moved to an exFAT drive): there
// every file shows a mark and keeps its time only to the second. That is the
// drive, not damage: neither check finds a file wrong, nor leaves anything in
// the state folder, whether the drive ignores a change of mode or refuses it.
TEST(InstallBuild, a_folder_moved_to_a_drive_that_keeps_no_execute_marks_is_not_damaged) {
  // The folder is installed on a normal drive first. Each file's time is then coarsened, and only
  // afterwards is the no-marks layer put in place.
  for (const auto layer : {platform::MarksLayer::IgnoresChanges, platform::MarksLayer::RefusesChanges}) {
    SCOPED_TRACE(layer == platform::MarksLayer::IgnoresChanges ? "changes ignored" : "changes refused");
    Fixture f;
    const auto files = files_a();
    const auto build = with_execs(build_from(f.store, kBuildA, files), {"bin/game.exe"});
    content::testing::FolderChunkSource source(f.store);
    ASSERT_TRUE(install_build(f.dir, build, source, options()));
    // The record of a normal install carries no note about marks.
    ASSERT_EQ(read_installed(f.dir).value()->no_exec_marks, std::nullopt);
    for (const auto& [path, content] : files) {
      const auto file = f.dir / path;
      const auto time = fs::last_write_time(file);
      // Floors the time to whole seconds and moves it one more second back. For example,
      // 12:00:05.7 becomes 12:00:04, 1.7 seconds before the recorded time; both checks below must
      // accept that shift.
      fs::last_write_time(file, std::chrono::floor<std::chrono::seconds>(time) - std::chrono::seconds(1));
    }

    // The scope lasts to the end of this loop iteration, so both verifies see every file as
    // runnable.
    MarksLayerScope drive(f.tmp.path(), layer);
    for (const bool deep : {false, true}) {
      auto verified = verify_install(f.dir, content::testing::local_trusted_keys(), deep);
      ASSERT_TRUE(verified) << verified.error().message();
      EXPECT_EQ(verified->mismatched, std::vector<std::string>{}) << "deep " << deep;
      // A file that only looks different is neither mismatched nor missing.
      EXPECT_EQ(verified->missing, std::vector<std::string>{}) << "deep " << deep;
    }
    // A verify of such a folder writes nothing into the bookkeeping folder.
    EXPECT_EQ(entries(f.dir / ".velmarix"), std::vector<std::string>{"installed.json"});
  }
}

// A folder copied with the modes of a drive that keeps none (cp -a from
// exFAT) holds every file as 0777 or 0666, which every user of the computer
// may change. The install that adopts it, fetching nothing, leaves each file
// of the build with the mode of a file it writes itself (a program also
// runnable); the game's own saves keep theirs, but for the mark.
TEST(InstallBuild, an_install_gives_the_files_it_adopts_the_modes_of_the_files_it_writes) {
  // The build adds a save file that it lists as mutable. After a normal install every mode is
  // widened, and a second install of the same build adopts the files without fetching.
  Fixture f;
  auto files = files_a();
  files["saves/slot1.sav"] = "progress";
  auto build = with_execs(build_from(f.store, kBuildA, files), {"bin/game.exe"});
  // Setting mutable_files after with_execs needs the envelope rewritten and signed again, as the
  // next two lines do, or verify would see the old list.
  build.manifest.mutable_files = {"saves/slot1.sav"};
  build.envelope.manifest = *content::manifest_to_json(build.manifest);
  build = content::testing::signed_locally(std::move(build));
  content::testing::FolderChunkSource first(f.store);
  ASSERT_TRUE(install_build(f.dir, build, first, options()));
  // Masking leaves only the permission bits, so set-id and sticky bits take no part in the
  // comparison.
  const auto mode_of = [&](const char* path) { return fs::status(f.dir / path).permissions() & fs::perms::mask; };
  const fs::perms data = mode_of("data/level1.pak");
  const fs::perms program = mode_of("bin/game.exe");
  // A program's mode is the data mode plus an execute bit wherever a read bit is set. For example,
  // 0644 keeps its read bits 0444, shifted right by two they give 0111, and the program mode is
  // 0755.
  ASSERT_EQ(program, data | static_cast<fs::perms>((static_cast<unsigned>(data) & 0444u) >> 2));

  // All files become 0777, then level2.pak 0666, standing for the two modes a copy from a
  // marks-free drive leaves.
  for (const auto& [path, content] : files) fs::permissions(f.dir / path, fs::perms::all);
  fs::permissions(f.dir / "data/level2.pak", static_cast<fs::perms>(0666));
  content::testing::FolderChunkSource adopt(f.store);
  auto opts = options();
  opts.deep_verify = true;
  auto report = install_build(f.dir, build, adopt, opts);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(adopt.total_fetches(), 0u);
  for (const auto& [path, content] : files) {
    SCOPED_TRACE(path);
    // Build files take the modes the install would write. The mutable save keeps the player's 0777
    // minus its execute bits, which is 0666.
    const fs::perms expected = path == "bin/game.exe"      ? program
                               : path.starts_with("saves/") ? static_cast<fs::perms>(0666)
                                                            : data;
    EXPECT_EQ(mode_of(path.c_str()), expected);
  }
  auto verified = verify_install(f.dir, content::testing::local_trusted_keys(), false);
  ASSERT_TRUE(verified);
  EXPECT_TRUE(verified->mismatched.empty());
}

// A second install of the installed build takes the same-build path: nothing is written or
// fetched, prepare is never called, and the bookkeeping folder is left clean.
TEST(InstallBuild, same_build_again_touches_nothing_and_fetches_nothing) {
  Fixture f;
  const auto build = build_from(f.store, kBuildA, files_a());
  content::testing::FolderChunkSource first(f.store);
  ASSERT_TRUE(install_build(f.dir, build, first, options()));

  content::testing::FolderChunkSource second(f.store);
  auto report = install_build(f.dir, build, second, options());
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->kind, InstallKind::SameBuild);
  EXPECT_EQ(report->files_written, 0u);
  EXPECT_EQ(report->files_unchanged, files_a().size());
  EXPECT_EQ(second.total_fetches(), 0u);
  // With nothing to fetch, not even an empty announcement is made.
  EXPECT_TRUE(second.prepared().empty());
  EXPECT_EQ(entries(f.dir / ".velmarix"), std::vector<std::string>{"installed.json"});
}

// A file is damaged so that its size and times match the record. A quick pass leaves it; a deep
// pass hashes it and rewrites only that file.
TEST(InstallBuild, repair_rewrites_a_damaged_file_and_deep_verify_hashes_files_whose_stamp_matches) {
  Fixture f;
  const auto files = files_a();
  const auto build = build_from(f.store, kBuildA, files);
  content::testing::FolderChunkSource first(f.store);
  ASSERT_TRUE(install_build(f.dir, build, first, options()));

  // Same size, same modification time, other content: only a deep look sees it.
  const auto victim = f.dir / "data/level2.pak";
  struct stat before {};
  ASSERT_EQ(::stat(victim.c_str(), &before), 0);
  std::string damaged = files.at("data/level2.pak");
  // An XOR with a non-zero byte always changes that byte and keeps the length.
  damaged[10] ^= 0x7f;
  content::testing::write_all(victim, damaged);
  // The times are restored in the order utimensat expects, access then modification, so the stamp
  // is exactly the installed one.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, victim.c_str(), times, 0), 0);

  content::testing::FolderChunkSource quick(f.store);
  ASSERT_TRUE(install_build(f.dir, build, quick, options()));
  // A quick pass compares only size and time, so the damaged bytes stay.
  EXPECT_EQ(content::testing::read_all(victim), damaged) << "a quick pass trusts size and time";

  content::testing::FolderChunkSource deep(f.store);
  auto opts = options();
  opts.deep_verify = true;
  auto report = install_build(f.dir, build, deep, opts);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->kind, InstallKind::SameBuild);
  // Only the damaged file is rewritten, and the kind stays SameBuild because the build did not
  // change.
  EXPECT_EQ(report->files_written, 1u);
  expect_files_match(f.dir, files);
}

// A damage note ties a path to a build. While the note is held, a quick verify reports the path,
// and the next install that rewrites the file clears the note.
TEST(InstallBuild, a_file_noted_damaged_is_read_again_by_a_quick_look_and_an_update_until_one_completes) {
  Fixture f;
  const auto files = files_a();
  // A is signed so that verify_install with local_trusted_keys accepts its record.
  const auto a = content::testing::signed_locally(build_from(f.store, kBuildA, files));
  content::testing::FolderChunkSource first(f.store);
  ASSERT_TRUE(install_build(f.dir, a, first, options()));

  // Other bytes at the same size and time: the record still vouches for it.
  content::testing::change_content_keeping_mtime(f.dir / "data/level2.pak");
  const auto keys = content::testing::local_trusted_keys();
  auto quick = verify_install(f.dir, keys, false);
  ASSERT_TRUE(quick) << quick.error().message();
  ASSERT_TRUE(quick->mismatched.empty());

  // A note for another build is not taken: that build's files were not looked at.
  ASSERT_TRUE(note_damaged_files(f.dir, kBuildB, {"data/level2.pak"}));
  EXPECT_TRUE((*read_installed(f.dir))->damaged.empty());
  ASSERT_TRUE(note_damaged_files(f.dir, kBuildA, {"data/level2.pak"}));
  quick = verify_install(f.dir, keys, false);
  ASSERT_TRUE(quick) << quick.error().message();
  // With the note taken, a quick verify names the file even though its size and time still match.
  EXPECT_EQ(quick->mismatched, std::vector<std::string>{"data/level2.pak"});

  // B keeps level2.pak as it was and adds a file; the update writes the
  // noted file again and its record forgets the note.
  auto files_b = files;
  files_b["data/level3.pak"] = content::testing::random_content(4096, 10);
  const auto b = build_from(f.store, kBuildB, files_b);
  content::testing::FolderChunkSource source(f.store);
  auto report = install_build(f.dir, b, source, options());
  ASSERT_TRUE(report) << report.error().message();
  // Two files are written: level2.pak, rewritten because of the note, and the new level3.pak.
  EXPECT_EQ(report->files_written, 2u);
  expect_files_match(f.dir, files_b);
  EXPECT_TRUE((*read_installed(f.dir))->damaged.empty());
}

// The update keeps level1's first chunks, drops level2 and adds level3. Only chunks absent from A
// may come from the source, and only those may be announced.
TEST(InstallBuild, update_reuses_local_chunks_and_fetches_only_what_is_missing) {
  Fixture f;
  auto files = files_a();
  const auto a = build_from(f.store, kBuildA, files);
  content::testing::FolderChunkSource first(f.store);
  ASSERT_TRUE(install_build(f.dir, a, first, options()));

  // B: level1 grows at its end (its first chunks stay), level2 goes, a new file comes.
  auto files_b = files;
  files_b["data/level1.pak"] = files.at("data/level1.pak") + content::testing::random_content(2048, 9);
  files_b.erase("data/level2.pak");
  files_b["data/level3.pak"] = content::testing::random_content(4096, 10);
  const auto b = build_from(f.store, kBuildB, files_b);

  // `missing` keeps b's manifest order, which is the order the announcement is compared against
  // below.
  std::set<std::string> chunks_a;
  for (const auto& c : a.manifest.chunks) chunks_a.insert(c.hash);
  std::vector<std::string> missing;
  for (const auto& c : b.manifest.chunks) {
    if (!chunks_a.contains(c.hash)) missing.push_back(c.hash);
  }
  ASSERT_FALSE(missing.empty());

  content::testing::FolderChunkSource source(f.store);
  auto report = install_build(f.dir, b, source, options());
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->kind, InstallKind::Update);
  expect_files_match(f.dir, files_b);
  EXPECT_FALSE(fs::exists(f.dir / "data/level2.pak"));
  // level2.pak is the only file of A not in B, so exactly one file is removed.
  EXPECT_EQ(report->files_removed, 1u);

  // Only the chunks A never had come from the source, and only those are announced.
  std::set<std::string> fetched;
  for (const auto& [hash, n] : source.fetch_counts()) fetched.insert(hash);
  EXPECT_EQ(fetched, std::set<std::string>(missing.begin(), missing.end()));
  ASSERT_EQ(source.prepared().size(), 1u);
  // The single announcement holds exactly the missing chunks in the manifest's order, so chunks
  // found locally are never announced.
  EXPECT_EQ(source.prepared()[0], missing);
  EXPECT_GT(report->chunks_reused, 0u);
  EXPECT_EQ(report->chunks_downloaded, missing.size());
  // These four files match between A and B and are not rewritten.
  EXPECT_EQ(report->files_unchanged, 4u);  // game.exe, copy-of-level1, empty.txt, settings.ini
}

// B renames level2.pak. The old copy is overwritten before the update, so the chunks the plan
// meant to take from it fail their hash and are fetched from the source instead.
TEST(InstallBuild, a_stale_local_copy_is_fetched_instead) {
  Fixture f;
  auto files = files_a();
  const auto a = build_from(f.store, kBuildA, files);
  content::testing::FolderChunkSource first(f.store);
  ASSERT_TRUE(install_build(f.dir, a, first, options()));

  auto files_b = files;
  files_b["data/level2-renamed.pak"] = files.at("data/level2.pak");
  files_b.erase("data/level2.pak");
  const auto b = build_from(f.store, kBuildB, files_b);
  // The old copy changes after install: its chunks fail their hash and are fetched.
  content::testing::write_all(f.dir / "data/level2.pak", content::testing::random_content(3000, 77));

  content::testing::FolderChunkSource source(f.store);
  auto report = install_build(f.dir, b, source, options());
  ASSERT_TRUE(report) << report.error().message();
  expect_files_match(f.dir, files_b);
  // None of the old copy's chunks passes, so nothing counts as reused.
  EXPECT_EQ(report->chunks_reused, 0u);
  EXPECT_GT(report->chunks_downloaded, 0u);
  // These chunks were planned as local and fell back to the source, so the fetches happen without
  // any prepare call.
  EXPECT_TRUE(source.prepared().empty()) << "local copies are not announced";
}

// A build whose one file is empty needs no bytes. Progress still runs through all four stages,
// each at zero.
TEST(InstallBuild, nothing_to_write_starts_no_transfer) {
  Fixture f;
  // The last argument, as in later tests, lists the mutable files; here there are none.
  const auto build = build_from(f.store, kBuildA, {{"only.txt", ""}}, {});
  content::testing::FolderChunkSource source(f.store);
  std::vector<InstallProgress> reports;
  auto opts = options();
  opts.progress = [&](const InstallProgress& p) { reports.push_back(p); };
  content::testing::write_all(f.dir / "only.txt", "");
  // A kept record of this game lets the folder be taken although it already holds only.txt.
  content::testing::write_all(f.dir / ".velmarix/kept.json", R"({"game_id":")" + std::string(content::testing::kTestGameId) + R"("})");

  auto report = install_build(f.dir, build, source, opts);
  ASSERT_TRUE(report) << report.error().message();
  // The empty file already on disk counts as unchanged rather than written.
  EXPECT_EQ(report->files_unchanged, 1u);
  EXPECT_EQ(report->bytes_total, 0u);
  EXPECT_TRUE(source.prepared().empty());
  EXPECT_EQ(reports, (std::vector<InstallProgress>{{0, 0, 0, InstallStage::Checking},
                                                   {0, 0, 0, InstallStage::Downloading},
                                                   {0, 0, 0, InstallStage::Verifying},
                                                   {0, 0, 0, InstallStage::Placing}}));
  // A successful install also removes the kept record; only installed.json remains.
  EXPECT_EQ(entries(f.dir / ".velmarix"), std::vector<std::string>{"installed.json"}) << "kept.json goes too";
}

// 16u << 20 is 16 MiB, and 65,536 parts of it are 2^16 × 2^24 = 2^40 bytes. The space check must
// refuse before any staging file is made or any chunk is fetched.
TEST(InstallBuild, too_little_free_space_fails_before_any_staging_file_or_fetch) {
  Fixture f;
  // A file of 65,536 parts of one 16 MiB chunk: 1 TiB to write.
  content::testing::TestBuild b(f.store, kBuildA, 16u << 20);
  b.file("huge.bin", std::string(16u << 20, 'x'));
  auto build = b.finish();
  // Repeating the part in place keeps the test from hashing 1 TiB; the install
  // stops before any file hash is looked at.
  auto& huge = build.manifest.files[0];
  // All parts repeat the first part, so the manifest claims 1 TiB while the store holds one chunk.
  huge.parts.assign(65536, huge.parts[0]);
  // Chained assignment sets both sizes. The unsigned long long operand makes the product 64-bit,
  // since 2^40 does not fit in 32 bits.
  huge.size = build.manifest.install_size = 65536ull * (16u << 20);
  content::testing::FolderChunkSource source(f.store);

  auto report = install_build(f.dir, build, source, options());
  ASSERT_FALSE(report);
  const auto* space = report.error().get_if<content::DepotError::NoSpace>();
  ASSERT_NE(space, nullptr) << report.error().message();
  const std::uint64_t w = 65536ull * (16u << 20);
  // Needed is the build size plus a tenth: 2^40 + 2^40 / 10 bytes.
  EXPECT_EQ(space->needed, w + w / 10);
  // This expectation assumes the test machine has less than 1 TiB free where the fixture lives.
  EXPECT_LT(space->available, w);
  // The journal is written before the space check, but no staging file is.
  EXPECT_EQ(entries(f.dir / ".velmarix/staging"), std::vector<std::string>{"journal.json"});
  EXPECT_EQ(source.total_fetches(), 0u);
  // The pending record is written before the refusal and stays afterwards.
  EXPECT_TRUE(fs::exists(f.dir / ".velmarix/pending.json"));
}

// A staging file left by an interrupted run already has the file's full length but holds no data.
// The space check must count what the file holds, not its length, or the length alone would make
// the work look done.
TEST(InstallBuild, a_resumed_staging_file_counts_only_the_space_it_holds) {
  Fixture f;
  auto free = platform::free_space(f.tmp.path());
  ASSERT_TRUE(free);
  // One file of twice the free space, in 16 MiB parts as above; its staging
  // file from an interrupted run has its full length but was never written.
  constexpr std::uint64_t kChunk = 16u << 20;
  // One part more than twice the free space. For example, 10 GiB free gives 20 GiB / 16 MiB =
  // 1280, plus 1, so 1281 parts, still short of the space needed.
  const std::uint64_t parts = (*free * 2) / kChunk + 1;
  content::testing::TestBuild b(f.store, kBuildA, kChunk);
  b.file("huge.bin", std::string(kChunk, 'x'));
  auto build = b.finish();
  auto& huge = build.manifest.files[0];
  huge.parts.assign(parts, huge.parts[0]);
  huge.size = build.manifest.install_size = parts * kChunk;
  // A pending record for this build's envelope and a journal naming kBuildA make the staging
  // folder one the install resumes.
  write_all(f.dir / ".velmarix/pending.json", pending_to_json({build.envelope, "stable", "2026-01-01T00:00:00Z"}));
  write_all(f.dir / ".velmarix/staging/journal.json", journal_to_json({kBuildA}));
  {
    auto staged = platform::File::create_new(f.dir / ".velmarix/staging/0.vpart");
    ASSERT_TRUE(staged);
    // set_size reports success with a false value here; the file only gets its length and no
    // written data.
    ASSERT_FALSE(staged->set_size(huge.size));
  }
  FolderChunkSource source(f.store);

  auto report = install_build(f.dir, build, source, options());
  ASSERT_FALSE(report);
  // The install still refuses for lack of space and fetches nothing.
  EXPECT_TRUE(report.error().is<content::DepotError::NoSpace>()) << report.error().message();
  EXPECT_EQ(source.total_fetches(), 0u);
}

// One prepared folder state for the folder-rule table.
struct FolderCase {
  const char* name;
  // Fills the empty game folder `dir`; the store is passed for cases that need a build's envelope
  // or a real install.
  std::function<void(const fs::path& dir, const fs::path& store)> prepare;
  std::optional<content::DepotError::Kind> error;  // nothing: the install goes ahead
  // Compared with the RefusedLocation reason, or with the Integrity text.
  const char* reason;
  std::function<void(const fs::path& dir)> check = {};  // after an install that went ahead
};

// Every entry beside the game folder and below it, the game folder and the
// chunk store left out, links not followed: a file with its permission bits
// and all its bytes.
testing::FileMap outside_of(const fs::path& dir, const fs::path& store) {
  testing::FileMap out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir.parent_path(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The game folder and the chunk store are skipped with their subtrees, since each install
    // changes them.
    if (it->path() == dir || it->path() == store) {
      it.disable_recursion_pending();
      continue;
    }
    const auto name = it->path().lexically_relative(dir.parent_path()).string();
    // symlink_status gives a link's own mode, without looking at its target.
    const auto mode = std::to_string(static_cast<unsigned>(it->symlink_status().permissions()));
    // is_regular_file follows a link, so the is_symlink test keeps a link to a file from being
    // read as one.
    out[name] = it->is_regular_file() && !it->is_symlink() ? mode + " " + read_all(it->path()) : mode;
  }
  // An iteration error ends the loop quietly and returns the entries gathered so far.
  return out;
}

// An interrupted run's journal and a staging file of bin/game.exe's length
// that is a hard link to a file outside the game folder (a copy made with
// links, a snapshot of a paused install).
void stage_a_link_to_outside(const fs::path& dir) {
  write_all(dir / ".velmarix/staging/journal.json", journal_to_json({kBuildA}));
  const auto outside = dir.parent_path() / "outside.bin";
  write_all(outside, std::string(files_a().at("bin/game.exe").size(), 'o'));
  // Its mode is set to 0640 so that a chmod done through the link would show in outside_of's
  // comparison.
  fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_hard_link(outside, dir / ".velmarix/staging/0.vpart");
}

// A pending record of build A, so that a staging folder written next is taken as a paused install
// of the build the loop installs.
void write_pending_of_build_a(const fs::path& dir, const fs::path& store) {
  write_all(dir / ".velmarix/pending.json",
            pending_to_json({build_from(store, kBuildA, files_a()).envelope, "stable", "2026-01-01T00:00:00Z"}));
}

// Each case prepares a fresh folder and then installs build A. Nothing outside the game folder may
// change; a refused folder must stay byte for byte as it was, with no fetch; an accepted one ends
// with build A on disk.
TEST(InstallBuild, folder_rules_decide_whether_the_install_may_start) {
  // A build of another game, under kOtherGameId, with one file of its own.
  const auto other_game = [](const fs::path& store) {
    content::testing::TestBuild b(store, kBuildB);
    b.game(std::string(content::testing::kOtherGameId)).file("other.exe", "other");
    return b.finish();
  };
  const std::vector<FolderCase> cases = {
      {"empty folder", [](auto&, auto&) {}, std::nullopt, ""},
      {"foreign files", [](auto& dir, auto&) { content::testing::write_all(dir / "notes.txt", "mine"); },
       content::DepotError::Kind::RefusedLocation, "the folder is not empty and is not a Velmarix install: it holds notes.txt"},
      {"many foreign files",
       [](auto& dir, auto&) {
         // Top level, the folder holds a.txt, b.txt, d.txt, e.txt and saves. The reason lists the
         // first three in sorted order and counts the other two as "2 more"; the .velmarix folder
         // is not counted.
         for (const char* name : {"e.txt", "b.txt", "saves/1.sav", "d.txt", "a.txt"}) {
           content::testing::write_all(dir / name, "mine");
         }
         fs::create_directories(dir / ".velmarix");
       },
       content::DepotError::Kind::RefusedLocation,
       "the folder is not empty and is not a Velmarix install: it holds a.txt, b.txt, d.txt and 2 more"},
      // An install stopped before its pending record was in place leaves
      // the bookkeeping folder alone in the game folder.
      {"only an empty .velmarix", [](auto& dir, auto&) { fs::create_directories(dir / ".velmarix"); }, std::nullopt,
       ""},
      {"only a .velmarix with pending.json's temporary file",
       [](auto& dir, auto&) { content::testing::write_all(dir / ".velmarix/pending.json.tmp", "{\"enve"); }, std::nullopt, ""},
      {"only a .velmarix with temporary files a crash left in the middle of its writes",
       [](auto& dir, auto&) {
         // A random-looking suffix between a record's name and .tmp is accepted, both for
         // pending.json and for the staging journal.
         content::testing::write_all(dir / ".velmarix/pending.json.0123456789abcdef.tmp", "{\"enve");
         content::testing::write_all(dir / ".velmarix/staging/journal.json.fedcba9876543210.tmp", "{");
       },
       std::nullopt, ""},
      {"only a .velmarix with a file named like a temporary one but not of a record",
       [](auto& dir, auto&) { content::testing::write_all(dir / ".velmarix/notes.0123456789abcdef.tmp", "mine"); },
       content::DepotError::Kind::RefusedLocation, "the folder is not empty and is not a Velmarix install"},
      {"only a .velmarix with a staging folder, a temporary record and a kept.json that does not parse",
       [](auto& dir, auto&) {
         // With nothing else in the game folder, an unparsable journal, a staging file, a
         // temporary record and an empty kept.json are all left from the install and do not block
         // it.
         content::testing::write_all(dir / ".velmarix/staging/journal.json", "{}");
         content::testing::write_all(dir / ".velmarix/staging/0.vpart", "half");
         content::testing::write_all(dir / ".velmarix/installed.json.tmp", "{\"enve");
         content::testing::write_all(dir / ".velmarix/kept.json", "");
       },
       std::nullopt, ""},
      {"only a .velmarix with a link at pending.json's temporary name",
       [](auto& dir, auto&) {
         // A link at a temporary record name is refused, so outside.txt is never written through
         // it.
         content::testing::write_all(dir.parent_path() / "outside.txt", "keep me");
         fs::create_directories(dir / ".velmarix");
         fs::create_symlink(dir.parent_path() / "outside.txt", dir / ".velmarix/pending.json.tmp");
       },
       content::DepotError::Kind::RefusedLocation, "the folder is not empty and is not a Velmarix install"},
      {"only a .velmarix holding something else",
       [](auto& dir, auto&) { content::testing::write_all(dir / ".velmarix/notes.txt", "mine"); },
       content::DepotError::Kind::RefusedLocation, "the folder is not empty and is not a Velmarix install"},
      {"only a .velmarix whose staging folder holds something else",
       [](auto& dir, auto&) { content::testing::write_all(dir / ".velmarix/staging/notes.txt", "mine"); },
       content::DepotError::Kind::RefusedLocation, "the folder is not empty and is not a Velmarix install"},
      {"only a .velmarix with a folder at kept.json",
       [](auto& dir, auto&) { content::testing::write_all(dir / ".velmarix/kept.json/notes.txt", "mine"); },
       content::DepotError::Kind::RefusedLocation, "the folder is not empty and is not a Velmarix install"},
      {"kept.json of this game beside left files",
       [](auto& dir, auto&) {
         // A kept record of this game makes the player's saves acceptable beside the install.
         content::testing::write_all(dir / "saves/slot1.sav", "progress");
         content::testing::write_all(dir / ".velmarix/kept.json", R"({"game_id":")" + std::string(content::testing::kTestGameId) + R"("})");
       },
       std::nullopt, ""},
      // Beside the player's files (one of them at a path of the build) only
      // a kept record of this game that reads gives the folder to the game.
      {"the player's files beside an empty .velmarix",
       [](auto& dir, auto&) {
         // Each of these cases puts a player's file at a build path, bin/game.exe, so the folder
         // is refused. The reason lists its top-level entry as bin/ whatever the bookkeeping
         // folder holds.
         content::testing::write_all(dir / "bin/game.exe", "the player's own");
         fs::create_directories(dir / ".velmarix");
       },
       content::DepotError::Kind::RefusedLocation, "the folder is not empty and is not a Velmarix install: it holds bin/"},
      {"the player's files beside an empty kept.json",
       [](auto& dir, auto&) {
         content::testing::write_all(dir / "bin/game.exe", "the player's own");
         // An empty kept.json does not give the folder to the game, unlike the empty-folder case
         // above, where nothing else was present.
         content::testing::write_all(dir / ".velmarix/kept.json", "");
       },
       content::DepotError::Kind::RefusedLocation, "the folder is not empty and is not a Velmarix install: it holds bin/"},
      {"the player's files beside a kept.json that does not parse",
       [](auto& dir, auto&) {
         content::testing::write_all(dir / "bin/game.exe", "the player's own");
         content::testing::write_all(dir / ".velmarix/kept.json", "{\"game");
       },
       content::DepotError::Kind::RefusedLocation, "the folder is not empty and is not a Velmarix install: it holds bin/"},
      {"the player's files beside a folder at kept.json",
       [](auto& dir, auto&) {
         content::testing::write_all(dir / "bin/game.exe", "the player's own");
         content::testing::write_all(dir / ".velmarix/kept.json/inside", "x");
       },
       content::DepotError::Kind::RefusedLocation, "the folder is not empty and is not a Velmarix install: it holds bin/"},
      {"the player's files beside a staging folder and a temporary record",
       [](auto& dir, auto&) {
         content::testing::write_all(dir / "bin/game.exe", "the player's own");
         content::testing::write_all(dir / ".velmarix/staging/0.vpart", "half");
         content::testing::write_all(dir / ".velmarix/installed.json.tmp", "{\"enve");
       },
       content::DepotError::Kind::RefusedLocation, "the folder is not empty and is not a Velmarix install: it holds bin/"},
      {"the player's files, one of them in a staging folder",
       [](auto& dir, auto&) {
         content::testing::write_all(dir / "bin/game.exe", "the player's own");
         content::testing::write_all(dir / ".velmarix/staging/letter.txt", "the player's own");
       },
       content::DepotError::Kind::RefusedLocation, "the folder is not empty and is not a Velmarix install: it holds bin/"},
      {"the player's files beside a link at kept.json",
       [](auto& dir, auto&) {
         content::testing::write_all(dir / "bin/game.exe", "the player's own");
         // A kept record of this game reached through a link does not count.
         content::testing::write_all(dir.parent_path() / "kept-elsewhere.json",
                                     R"({"game_id":")" + std::string(content::testing::kTestGameId) + R"("})");
         fs::create_directories(dir / ".velmarix");
         fs::create_symlink(dir.parent_path() / "kept-elsewhere.json", dir / ".velmarix/kept.json");
       },
       content::DepotError::Kind::RefusedLocation, "the folder is not empty and is not a Velmarix install: it holds bin/"},
      {"the player's files beside a .velmarix holding something else",
       [](auto& dir, auto&) {
         content::testing::write_all(dir / "bin/game.exe", "the player's own");
         content::testing::write_all(dir / ".velmarix/notes.txt", "mine");
       },
       content::DepotError::Kind::RefusedLocation, "the folder is not empty and is not a Velmarix install: it holds bin/"},
      {"the player's files beside a .velmarix that is a file",
       [](auto& dir, auto&) {
         content::testing::write_all(dir / "bin/game.exe", "the player's own");
         content::testing::write_all(dir / ".velmarix", "x");
       },
       content::DepotError::Kind::RefusedLocation, "the folder is not empty and is not a Velmarix install: it holds bin/"},
      {"kept.json of another game",
       [](auto& dir, auto&) {
         // A kept record of another game leaves the saves folder foreign.
         content::testing::write_all(dir / "saves/slot1.sav", "progress");
         content::testing::write_all(dir / ".velmarix/kept.json", R"({"game_id":")" + std::string(content::testing::kOtherGameId) + R"("})");
       },
       content::DepotError::Kind::RefusedLocation, "the folder is not empty and is not a Velmarix install: it holds saves/"},
      {"another game installed",
       [&](auto& dir, auto& store) {
         // A finished install of another game, made by install_build itself, so its installed
         // record is real.
         content::testing::FolderChunkSource src(store);
         ASSERT_TRUE(install_build(dir, other_game(store), src, options()));
       },
       content::DepotError::Kind::RefusedLocation, "another game is installed in this folder"},
      {"another game's install unfinished",
       [&](auto& dir, auto& store) {
         const auto other = other_game(store);
         // A pending record of the other game beside a half-written file of it.
         content::testing::write_all(dir / "other.exe", "half");
         content::testing::write_all(dir / ".velmarix/pending.json",
                   pending_to_json({other.envelope, "stable", "2026-01-01T00:00:00Z"}));
       },
       content::DepotError::Kind::RefusedLocation, "another game's unfinished install is in this folder"},
      {".velmarix is a link",
       [](auto& dir, auto&) {
         fs::create_directories(dir.parent_path() / "elsewhere");
         // A link in place of the bookkeeping folder is refused before anything is written through
         // it.
         fs::create_directory_symlink(dir.parent_path() / "elsewhere", dir / ".velmarix");
       },
       content::DepotError::Kind::RefusedLocation, "the .velmarix folder was replaced by a link"},
      {"staging is a link",
       [](auto& dir, auto&) {
         content::testing::write_all(dir / ".velmarix/kept.json", R"({"game_id":")" + std::string(content::testing::kTestGameId) + R"("})");
         fs::create_directories(dir.parent_path() / "elsewhere");
         // The kept record makes the folder acceptable, so the refusal comes from the linked
         // staging folder alone.
         fs::create_directory_symlink(dir.parent_path() / "elsewhere", dir / ".velmarix/staging");
       },
       content::DepotError::Kind::RefusedLocation, "the staging folder was replaced by a link"},
      // Writing a record clears a file or a link at its temporary name, not a
      // folder: the install would fail there, the installed record's only
      // after the whole build was placed.
      {"a folder at pending.json's temporary name",
       [](auto& dir, auto&) {
         // A kept record comes first in these cases, so the only obstacle is the folder at the
         // temporary name.
         content::testing::write_all(dir / ".velmarix/kept.json", R"({"game_id":")" + std::string(content::testing::kTestGameId) + R"("})");
         content::testing::write_all(dir / ".velmarix/pending.json.tmp/inside", "x");
       },
       content::DepotError::Kind::RefusedLocation,
       "a folder stands at .velmarix/pending.json.tmp, where the install writes its record"},
      {"a folder at installed.json's temporary name",
       [](auto& dir, auto&) {
         content::testing::write_all(dir / ".velmarix/kept.json", R"({"game_id":")" + std::string(content::testing::kTestGameId) + R"("})");
         fs::create_directories(dir / ".velmarix/installed.json.tmp");
       },
       content::DepotError::Kind::RefusedLocation,
       "a folder stands at .velmarix/installed.json.tmp, where the install writes its record"},
      // Nor can a resumed staging folder's journal or staging file clear a
      // folder at its name; a staging folder of another build goes whole.
      {"a folder at the resumed journal's temporary name",
       [](auto& dir, auto& store) {
         // This staging folder resumes build A, so its journal's temporary name must be free.
         write_pending_of_build_a(dir, store);
         write_all(dir / ".velmarix/staging/journal.json", journal_to_json({kBuildA}));
         fs::create_directories(dir / ".velmarix/staging/journal.json.tmp");
       },
       content::DepotError::Kind::RefusedLocation,
       "a folder stands at .velmarix/staging/journal.json.tmp, where the install writes its journal"},
      {"a folder at a resumed staging file's name",
       [](auto& dir, auto& store) {
         write_pending_of_build_a(dir, store);
         write_all(dir / ".velmarix/staging/journal.json", journal_to_json({kBuildA}));
         // The staging file for build A's first file, bin/game.exe, is a folder, and the reason
         // names that file.
         write_all(dir / ".velmarix/staging/0.vpart/inside", "x");
       },
       content::DepotError::Kind::RefusedLocation,
       "a folder stands at .velmarix/staging/0.vpart, where the install stages `bin/game.exe`"},
      {"folders in the staging folder of another build",
       [](auto& dir, auto& store) {
         // The journal names kBuildB, so the whole staging folder is dropped and its folders do
         // not block the install.
         write_pending_of_build_a(dir, store);
         write_all(dir / ".velmarix/staging/journal.json", journal_to_json({kBuildB}));
         write_all(dir / ".velmarix/staging/0.vpart/inside", "x");
         fs::create_directories(dir / ".velmarix/staging/journal.json.tmp");
       },
       std::nullopt, ""},
      // A staging file linked to a file outside the folder is made afresh,
      // never resumed: written in place, the outside file would get the game
      // file's bytes and mode, and stay the game's file for every later
      // update and uninstall.
      {"a paused install whose staging file has a hard link outside the folder",
       [](auto& dir, auto& store) {
         write_pending_of_build_a(dir, store);
         stage_a_link_to_outside(dir);
       },
       std::nullopt, ""},
      {"a bookkeeping folder taken back whose staging file has a hard link outside the folder",
       [](auto& dir, auto&) { stage_a_link_to_outside(dir); }, std::nullopt, ""},
      {"a paused install whose staging file is another user's",
       [](auto& dir, auto& store) {
         // A staging file of full length owned by another uid, where chown succeeds.
         write_pending_of_build_a(dir, store);
         write_all(dir / ".velmarix/staging/journal.json", journal_to_json({kBuildA}));
         const auto staged = dir / ".velmarix/staging/0.vpart";
         write_all(staged, std::string(files_a().at("bin/game.exe").size(), 'o'));
         // Only an administrator can give a file away; elsewhere the row
         // shows nothing more than the one before.
         (void)::chown(staged.c_str(), 65534, 65534);
       },
       std::nullopt, "",
       [](const fs::path& dir) {
         // The final game.exe must belong to the effective user, so the other user's file was not
         // kept.
         struct stat st {};
         ASSERT_EQ(::stat((dir / "bin/game.exe").c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, ::geteuid()) << "the game's file is a new one of the user's";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Fixture per case, so no case sees another case's folder.
    Fixture f;
    fs::create_directories(f.dir);
    c.prepare(f.dir, f.store);
    // Snapshots are taken after prepare and before the install; a refused case must leave the tree
    // exactly like `before`.
    const auto before = tree_contents(f.dir);
    const auto outside = outside_of(f.dir, f.store);
    auto build = build_from(f.store, kBuildA, files_a());
    // bin/game.exe is the first manifest file and is marked Exec for every case.
    build.manifest.files[0].mode = content::FileMode::Exec;  // bin/game.exe
    content::testing::FolderChunkSource source(f.store);
    auto report = install_build(f.dir, build, source, options());
    // Checked for refused and accepted cases alike, including those with links and hard links out
    // of the folder.
    EXPECT_EQ(outside_of(f.dir, f.store), outside) << "nothing outside the game folder changes";
    if (!c.error) {
      ASSERT_TRUE(report) << report.error().message();
      expect_files_match(f.dir, files_a());
      // `check` runs only when the install went ahead.
      if (c.check) c.check(f.dir);
      continue;
    }
    ASSERT_FALSE(report);
    // A refused folder is left exactly as it was.
    EXPECT_EQ(tree_contents(f.dir), before);
    EXPECT_EQ(report.error().kind(), *c.error) << report.error().message();
    if (const auto* r = report.error().get_if<content::DepotError::RefusedLocation>()) {
      EXPECT_EQ(r->reason, c.reason);
      // The refusal names the game folder itself, not the entry that caused it.
      EXPECT_EQ(r->path, f.dir);
    } else if (const auto* i = report.error().get_if<content::DepotError::Integrity>()) {
      EXPECT_EQ(i->text, c.reason);
    }
    // A refused folder is refused before any chunk is fetched.
    EXPECT_EQ(source.total_fetches(), 0u);
  }
}

// A kept record of the test game, which lets a folder with prepared entries be taken as this
// game's.
std::string kept_json() { return R"({"game_id":")" + std::string(content::testing::kTestGameId) + R"("})"; }

// What stands at a build file's path before placing decides the outcome. A link is removed without
// being followed, and a read-only file is replaced. A folder holding a player's file refuses the
// install, with a message that names the file.
TEST(InstallBuild, placing_removes_links_and_read_only_files_but_refuses_a_folder) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& outside)> prepare;
    // Compared by its first character: an empty string means success.
    const char* error;  // empty: the install succeeds
  };
  const std::vector<Case> cases = {
      {"link to a folder",
       [](auto& dir, auto& outside) {
         fs::create_directories(dir / "data");
         fs::create_directory_symlink(outside, dir / "data/level2.pak");
       },
       ""},
      {"link to a file",
       [](auto& dir, auto& outside) {
         fs::create_directories(dir / "data");
         fs::create_symlink(outside / "precious.txt", dir / "data/level2.pak");
       },
       ""},
      {"read-only file",
       [](auto& dir, auto&) {
         content::testing::write_all(dir / "data/level2.pak", "old");
         fs::permissions(dir / "data/level2.pak", fs::perms::owner_read | fs::perms::group_read);
       },
       ""},
      {"folder", [](auto& dir, auto&) { content::testing::write_all(dir / "data/level2.pak/inside.txt", "x"); },
       "`data/level2.pak` is a folder on disk but a file in the build, and it holds what is not the game's as "
       "installed: `data/level2.pak/inside.txt`. Move it out of the game folder, then install the game again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const auto outside = f.tmp.path() / "outside";
    content::testing::write_all(outside / "precious.txt", "keep me");
    // The kept record lets the folder be taken although the prepared entry lies at a build path.
    content::testing::write_all(f.dir / ".velmarix/kept.json", kept_json());
    c.prepare(f.dir, outside);
    const auto files = files_a();
    const auto build = build_from(f.store, kBuildA, files);
    content::testing::FolderChunkSource source(f.store);
    auto report = install_build(f.dir, build, source, options());

    // Checked in every case: the outside file keeps its bytes, and the outside folder gains
    // nothing, which a write through the folder link would show.
    EXPECT_EQ(content::testing::read_all(outside / "precious.txt"), "keep me") << "a link is never followed";
    EXPECT_EQ(entries(outside), std::vector<std::string>{"precious.txt"});
    if (*c.error == '\0') {
      ASSERT_TRUE(report) << report.error().message();
      // The path now holds a real file with the build's bytes, not a link.
      EXPECT_FALSE(fs::is_symlink(f.dir / "data/level2.pak"));
      expect_files_match(f.dir, files);
    } else {
      ASSERT_FALSE(report);
      // The expected text comes from a DepotError built with the same path and reason, so the test
      // does not depend on how messages are laid out.
      EXPECT_EQ(report.error().message(),
                content::DepotError(content::DepotError::RefusedLocation{f.dir, c.error}).message());
      EXPECT_EQ(source.total_fetches(), 0u) << "the folder is refused before anything is downloaded";
      // game.exe is absent, so nothing at all was placed before the refusal.
      EXPECT_FALSE(fs::exists(f.dir / "bin/game.exe")) << "the refusal comes before any file is placed";
    }
  }
}

// config/settings.ini is mutable under build_from's default. A player's change to it survives an
// update that keeps the file, a deleted copy is written again, and a fresh install into a kept
// folder keeps the copy it finds there.
TEST(InstallBuild, a_mutable_file_is_the_players_while_it_exists) {
  Fixture f;
  auto files = files_a();
  const auto a = build_from(f.store, kBuildA, files);
  content::testing::FolderChunkSource s1(f.store);
  ASSERT_TRUE(install_build(f.dir, a, s1, options()));

  // Changed by the player: an update whose build has the same file keeps it.
  content::testing::write_all(f.dir / "config/settings.ini", "volume=11\n");
  auto files_b = files;
  // B changes only game.exe, so the update has real work to do besides the mutable file.
  files_b["bin/game.exe"] = content::testing::random_content(5000, 5);
  const auto b = build_from(f.store, kBuildB, files_b);
  content::testing::FolderChunkSource s2(f.store);
  ASSERT_TRUE(install_build(f.dir, b, s2, options()));
  EXPECT_EQ(content::testing::read_all(f.dir / "config/settings.ini"), "volume=11\n");

  // Deleted by the player: a repair writes it again, even without a deep look.
  fs::remove(f.dir / "config/settings.ini");
  content::testing::FolderChunkSource s3(f.store);
  // A quick pass on the installed build b still notices a missing file.
  auto repair = install_build(f.dir, b, s3, options());
  ASSERT_TRUE(repair) << repair.error().message();
  EXPECT_EQ(content::testing::read_all(f.dir / "config/settings.ini"), files.at("config/settings.ini"));

  // A folder an uninstall left to this game: a mutable file there stays whatever
  // its content; one that is missing is written.
  Fixture g;
  content::testing::write_all(g.dir / ".velmarix/kept.json", kept_json());
  content::testing::write_all(g.dir / "config/settings.ini", "volume=0\n");
  // The last argument marks a.cfg and config/settings.ini mutable. Only settings.ini exists
  // beforehand, so it stays, and a.cfg is written.
  const auto two = build_from(g.store, kBuildA, {{"game.exe", "exe"}, {"a.cfg", "a"}, {"config/settings.ini", "v"}},
                              {"a.cfg", "config/settings.ini"});
  content::testing::FolderChunkSource s4(g.store);
  auto fresh = install_build(g.dir, two, s4, options());
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(content::testing::read_all(g.dir / "config/settings.ini"), "volume=0\n");
  EXPECT_EQ(content::testing::read_all(g.dir / "a.cfg"), "a");
}

// B drops three files of A: two mutable ones and a plain one. Dropped files the player changed
// stay whether mutable or not, and an untouched one is removed.
TEST(InstallBuild, an_update_keeps_a_changed_file_the_new_build_dropped) {
  Fixture f;
  auto files = files_a();
  files["config/keys.cfg"] = "jump=space\n";
  files["mods/patch.pak"] = "as published";
  const auto a = build_from(f.store, kBuildA, files, {"config/settings.ini", "config/keys.cfg"});
  content::testing::FolderChunkSource s1(f.store);
  ASSERT_TRUE(install_build(f.dir, a, s1, options()));
  content::testing::write_all(f.dir / "config/settings.ini", "volume=11\n");
  // Not the build's any more: whatever it holds now is the player's.
  content::testing::write_all(f.dir / "mods/patch.pak", "the player's own");

  auto files_b = files;
  files_b.erase("config/settings.ini");
  files_b.erase("config/keys.cfg");
  files_b.erase("mods/patch.pak");
  // B lists no mutable files and contains none of the three.
  const auto b = build_from(f.store, kBuildB, files_b, {});
  content::testing::FolderChunkSource s2(f.store);
  auto report = install_build(f.dir, b, s2, options());
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(content::testing::read_all(f.dir / "config/settings.ini"), "volume=11\n");
  EXPECT_EQ(content::testing::read_all(f.dir / "mods/patch.pak"), "the player's own");
  EXPECT_FALSE(fs::exists(f.dir / "config/keys.cfg")) << "an untouched one goes";
  // Only keys.cfg counts as removed; the two changed files are kept.
  EXPECT_EQ(report->files_removed, 1u);
}

// B renames files by letter case, including a non-ASCII name, empties one folder tree and
// half-empties another. A file A placed has been replaced by a player's folder of the same name.
// The test checks what goes and what stays.
TEST(InstallBuild, removal_takes_old_names_that_only_changed_case_and_prunes_emptied_folders) {
  Fixture f;
  const auto a = build_from(f.store, kBuildA,
                            {{"game.exe", "exe"}, {"Data/Readme.TXT", "old readme"}, {"ÄRGER.txt", "old"},
                             {"old/deep/x.bin", "x"}, {"stays/y.bin", "y"}, {"becomes-folder.bin", "z"}},
                            {});
  content::testing::FolderChunkSource s1(f.store);
  ASSERT_TRUE(install_build(f.dir, a, s1, options()));
  // The player turns A's file into a folder holding their own file.
  fs::remove(f.dir / "becomes-folder.bin");
  content::testing::write_all(f.dir / "becomes-folder.bin/player.txt", "mine");

  const auto b = build_from(f.store, kBuildB,
                            {{"game.exe", "exe"}, {"data/readme.txt", "new readme"}, {"ärger.txt", "new"},
                             {"stays/z.bin", "z"}},
                            {});
  content::testing::FolderChunkSource s2(f.store);
  auto report = install_build(f.dir, b, s2, options());
  ASSERT_TRUE(report) << report.error().message();
  // On a file system that tells letter cases apart the old names are files
  // of their own, recorded nowhere once the new build is in: they go.
  EXPECT_FALSE(fs::exists(f.dir / "Data")) << "an old name in another case goes with its emptied folder";
  EXPECT_FALSE(fs::exists(f.dir / "ÄRGER.txt"));
  EXPECT_EQ(content::testing::read_all(f.dir / "data/readme.txt"), "new readme");
  EXPECT_EQ(content::testing::read_all(f.dir / "ärger.txt"), "new");
  EXPECT_FALSE(fs::exists(f.dir / "old")) << "emptied folders go up to the game folder";
  // stays/ remains because stays/z.bin is new in B; only its old file goes.
  EXPECT_FALSE(fs::exists(f.dir / "stays/y.bin"));
  EXPECT_EQ(content::testing::read_all(f.dir / "becomes-folder.bin/player.txt"), "mine");
  // The four are Data/Readme.TXT, ÄRGER.txt, old/deep/x.bin and stays/y.bin. becomes-folder.bin is
  // no longer a file and is not counted.
  EXPECT_EQ(report->files_removed, 4u);
  // Pruning emptied folders stops at the game folder, which stays.
  EXPECT_TRUE(fs::exists(f.dir));
}

}  // namespace
}  // namespace velmarix::install
// clang-format on
