// install_build against a source that misbehaves, and interrupted installs
// that are run again.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <future>
#include <thread>

#include "install/install.hpp"
#include "install/install_records.hpp"
#include "platform/folder.hpp"
#include "content/testing/faulty_chunk_source.hpp"
#include "content/testing/folder_chunk_source.hpp"
#include "install/testing/install_fixture.hpp"

namespace velmarix::install {
namespace {

namespace fs = std::filesystem;
using namespace velmarix::install::testing;

// Each hash appears once however many times the source was asked for it, so tests compare which
// chunks were fetched, not how often.
std::set<std::string> fetched_hashes(const content::testing::FolderChunkSource& source) {
  std::set<std::string> out;
  for (const auto& [hash, n] : source.fetch_counts()) out.insert(hash);
  return out;
}

// Lowers the soft limit on open files for as long as it lives.
class OpenFileLimit {
 public:
  // Only the soft limit (rlim_cur) is lowered and the hard one is kept. ok() is false when
  // setrlimit refuses, for example a soft value above the hard limit.
  explicit OpenFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  // The saved limits are put back whether or not lowering succeeded, so tests that run later in
  // the same process get the original limit.
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// 300 staging files against a soft limit of 64 descriptors: each run must open and close staging
// files as it writes instead of holding them all.
TEST(InstallFaults, a_build_with_more_files_than_the_open_file_limit_installs_resumes_and_updates) {
  InstallFixture f;
  FileMap files_a, files_b;
  for (int i = 0; i < 300; ++i) {
    const std::string path = "data/" + std::to_string(i) + ".bin";
    files_a[path] = content::testing::random_content(1500, 1000 + i);
    // B keeps the first 1024 bytes of each A file and replaces the rest. The test expects exactly
    // one reused chunk per file (300 in all), which the update copies out of the installed file.
    files_b[path] = files_a[path].substr(0, 1024) + content::testing::random_content(600, 5000 + i);
  }
  const auto a = build_from(f.store, kBuildA, files_a, {});
  const auto b = build_from(f.store, kBuildB, files_b, {});

  // The limit stays lowered for all three runs below. The ASSERT makes a refused setrlimit fail
  // the test instead of running it without the limit.
  OpenFileLimit limit(64);
  ASSERT_TRUE(limit.ok());
  {
    // Interrupted part way, then resumed from the staging files.
    content::testing::FolderChunkSource inner(f.store);
    content::testing::FaultyChunkSource failing(inner);
    // The failing run leaves staging files behind. The run after it must report bytes_resumed
    // above zero, which shows that some of them were kept.
    failing.fail_after(200, content::DepotError::Network{"connection reset"});
    ASSERT_FALSE(install_build(f.dir, a, failing, install_options(8)));
  }
  content::testing::FolderChunkSource first(f.store);
  auto installed = install_build(f.dir, a, first, install_options(8));
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_GT(installed->bytes_resumed, 0u);
  EXPECT_EQ(game_files(f.dir), files_a);

  // An update that copies half of every file from the installed one.
  content::testing::FolderChunkSource second(f.store);
  auto updated = install_build(f.dir, b, second, install_options(8));
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ(updated->chunks_reused, 300u);
  EXPECT_EQ(game_files(f.dir), files_b);
}

TEST(InstallFaults, damaged_bodies_never_reach_the_game_folder) {
  struct Case {
    content::testing::BodyFault fault;
    const char* text;
  };
  // Each fault hits only the chunk `bad`. The empty text for WrongBytes matches any message,
  // because find("") returns 0.
  const Case cases[] = {
      {content::testing::BodyFault::WrongBytes, ""},  // either the frame or the hash check refuses it
      {content::testing::BodyFault::Truncated, ": not a valid zstd frame"},
      {content::testing::BodyFault::Empty, ": not a valid zstd frame"},
  };
  for (const auto& c : cases) {
    // The fault's numeric value goes into every failure message, so a failing case can be told
    // apart.
    SCOPED_TRACE(static_cast<int>(c.fault));
    InstallFixture f;
    const auto a = build_from(f.store, kBuildA, files_a());
    content::testing::FolderChunkSource first(f.store);
    ASSERT_TRUE(install_build(f.dir, a, first, install_options()));

    // B changes every file but the mutable one; only one chunk of B is damaged.
    FileMap files_b;
    // Every file of B differs from A except settings.ini, whose content is the same in both
    // builds.
    for (const auto& [path, content] : files_a()) files_b[path] = content + "B";
    files_b["config/settings.ini"] = files_a().at("config/settings.ini");
    const auto b = build_from(f.store, kBuildB, files_b);
    // The refusal must name this chunk: the Integrity text is expected to start with "chunk " and
    // its hash.
    const std::string bad = b.manifest.chunks.back().hash;

    content::testing::FolderChunkSource inner(f.store);
    content::testing::FaultyChunkSource source(inner);
    source.set_body_fault(c.fault, {bad});
    auto report = install_build(f.dir, b, source, install_options());
    ASSERT_FALSE(report);
    // get_if gives a pointer to the Integrity alternative, or null for any other kind of error,
    // which the next ASSERT turns into a failure.
    const auto* integrity = report.error().get_if<content::DepotError::Integrity>();
    ASSERT_NE(integrity, nullptr) << report.error().message();
    EXPECT_TRUE(integrity->text.starts_with("chunk " + bad)) << integrity->text;
    EXPECT_NE(integrity->text.find(c.text), std::string::npos) << integrity->text;

    // The folder still holds build A, byte for byte, and nothing else.
    EXPECT_EQ(game_files(f.dir), files_a());
    // pending.json survives the refusal, so the next run sees the update to B as still pending.
    EXPECT_TRUE(fs::exists(f.dir / ".velmarix/pending.json"));

    // With a sound source the same update finishes.
    content::testing::FolderChunkSource good(f.store);
    // Same store and same build, without the fault: the update that was refused now completes.
    auto again = install_build(f.dir, b, good, install_options());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(game_files(f.dir), files_b);
  }
}

TEST(InstallFaults, resumes_from_whole_chunks_after_a_source_failure) {
  InstallFixture f;
  FileMap files;
  for (int i = 0; i < 8; ++i)
    files["data/file" + std::to_string(i) + ".bin"] = content::testing::random_content(1024 * (5 + i % 3), 40 + i);
  const auto build = build_from(f.store, kBuildA, files, {});
  const std::size_t chunks = build.manifest.chunks.size();
  // Number of fetches the faulty source lets through before it returns the network error.
  constexpr std::size_t kGood = 9;

  content::testing::FolderChunkSource inner(f.store);
  content::testing::FaultyChunkSource failing(inner);
  failing.fail_after(kGood, content::DepotError::Network{"connection reset"});
  auto report = install_build(f.dir, build, failing, install_options(4));
  ASSERT_FALSE(report);
  // The injected error reaches the caller unchanged, not replaced by a cancel or a generic
  // failure.
  EXPECT_EQ(report.error().message(), content::DepotError(content::DepotError::Network{"connection reset"}).message());
  EXPECT_TRUE(game_files(f.dir).empty());
  EXPECT_TRUE(fs::exists(f.dir / ".velmarix/pending.json"));
  // pending.json and the staging journal both remain: they are what lets the next run resume
  // instead of starting over.
  EXPECT_TRUE(fs::exists(f.dir / ".velmarix/staging/journal.json"));

  // Every chunk that came back before the failure was written and is not fetched again.
  const auto first = fetched_hashes(inner);
  content::testing::FolderChunkSource second(f.store);
  auto resumed = install_build(f.dir, build, second, install_options(4));
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_EQ(game_files(f.dir), files);
  // Only the chunks that were not staged whole are downloaded again. The test takes each resumed
  // chunk to be 1024 bytes, so 9 good fetches give bytes_resumed 9216.
  EXPECT_EQ(resumed->chunks_downloaded, chunks - kGood);
  EXPECT_EQ(resumed->bytes_resumed, kGood * 1024);
  EXPECT_EQ(second.total_fetches(), chunks - kGood);
  std::size_t refetched = 0;
  for (const auto& h : fetched_hashes(second)) refetched += first.contains(h) ? 1 : 0;
  // If the inner source saw 12 fetches and 9 succeeded, exactly the other 3 hashes must appear
  // again in the second run.
  EXPECT_EQ(refetched, inner.total_fetches() - kGood) << "only the fetches that failed are repeated";
}

TEST(InstallFaults, resumes_whole_chunks_but_rewrites_partial_parts_and_wrong_length_files) {
  InstallFixture f;
  content::testing::TestBuild b(f.store, kBuildA, 1000);
  const auto x = b.chunk(content::testing::random_content(1000, 1));
  const auto y = b.chunk(content::testing::random_content(1000, 2));
  const auto z = b.chunk(content::testing::random_content(1000, 3));
  b.file_from_parts("a.bin", {{x, 0, 1000}, {y, 0, 1000}});  // whole chunks
  b.file_from_parts("b.bin", {{z, 100, 500}});               // a piece of a chunk
  b.file_from_parts("c.bin", {{z, 0, 1000}, {x, 0, 1000}});  // its staging file has the wrong length
  const auto build = b.finish();
  // The same seed gives the same bytes, so content(1), (2) and (3) are exactly the bytes of chunks
  // x, y and z.
  const auto content = [&](std::size_t i) { return content::testing::random_content(1000, i); };

  // What an interrupted run of this build left behind.
  const auto staging = f.dir / ".velmarix/staging";
  content::testing::write_all(f.dir / ".velmarix/pending.json",
                              pending_to_json({build.envelope, "stable", "2026-01-01T00:00:00Z"}));
  // The journal names kBuildA, the build being installed, so the staging folder is taken as this
  // build's.
  content::testing::write_all(staging / "journal.json", journal_to_json({kBuildA}));
  // Slot 0 holds x then y whole, at the right length: both chunks count as resumed.
  content::testing::write_all(staging / "0.vpart", content(1) + content(2));
  // Slot 1 holds only a piece of z. A partial part is written again, not resumed.
  content::testing::write_all(staging / "1.vpart", content(3).substr(100, 500));
  // Slot 2 holds 1000 bytes where c.bin needs 2000, so nothing in it is trusted.
  content::testing::write_all(staging / "2.vpart", content(3));

  content::testing::FolderChunkSource source(f.store);
  auto report = install_build(f.dir, build, source, install_options(2));
  ASSERT_TRUE(report) << report.error().message();
  // 2000 is slot 0's two whole chunks. y is not fetched because its only use was resumed. x is
  // still fetched because c.bin needs it too.
  EXPECT_EQ(report->bytes_resumed, 2000u);
  EXPECT_EQ(fetched_hashes(source),
            (std::set<std::string>{build.manifest.chunks[x].hash, build.manifest.chunks[z].hash}));
  EXPECT_EQ(content::testing::read_all(f.dir / "b.bin"), content(3).substr(100, 500));
  EXPECT_EQ(content::testing::read_all(f.dir / "c.bin"), content(3) + content(1));

  // A journal of another build discards the staging folder: nothing is resumed.
  InstallFixture g;
  content::testing::write_all(g.dir / ".velmarix/pending.json",
                              pending_to_json({build.envelope, "stable", "2026-01-01T00:00:00Z"}));
  content::testing::write_all(g.dir / ".velmarix/staging/journal.json", journal_to_json({kBuildB}));
  content::testing::write_all(g.dir / ".velmarix/staging/0.vpart", content(1) + content(2));
  // The build's chunks were stored in f.store, so g's install reads them from there.
  content::testing::FolderChunkSource fresh(f.store);
  auto other = install_build(g.dir, build, fresh, install_options(2));
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(other->bytes_resumed, 0u);
  // All three chunks are fetched, because the journal of another build leaves nothing to resume.
  EXPECT_EQ(fresh.total_fetches(), 3u);
}

TEST(InstallFaults, cancel_finishes_the_chunks_in_flight_then_stops) {
  InstallFixture f;
  const auto build = build_from(f.store, kBuildA, files_a());
  content::testing::FolderChunkSource inner(f.store);
  content::testing::FaultyChunkSource source(inner);
  // While the gate is closed, fetches block. wait_for_waiters(2) returns once both workers are
  // blocked, so the cancel lands while exactly two fetches are in flight.
  source.close_gate();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto opts = install_options(2);
  opts.cancel = cancel;

  // The install runs on another thread because this thread must drive the gate while it runs.
  auto run = std::async(std::launch::async, [&] { return install_build(f.dir, build, source, opts); });
  source.wait_for_waiters(2);
  cancel->store(true);
  source.open_gate();
  auto report = run.get();
  ASSERT_FALSE(report);
  EXPECT_TRUE(report.error().is<content::DepotError::Cancelled>()) << report.error().message();
  EXPECT_EQ(inner.total_fetches(), 2u) << "no worker takes a new chunk after the cancel";
  EXPECT_TRUE(game_files(f.dir).empty());
  EXPECT_TRUE(fs::exists(f.dir / ".velmarix/pending.json"));

  // The two chunks in flight were written: the next run does not fetch them.
  content::testing::FolderChunkSource second(f.store);
  auto again = install_build(f.dir, build, second, install_options(2));
  ASSERT_TRUE(again) << again.error().message();
  // The two chunks fetched before the cancel are not fetched again.
  EXPECT_EQ(second.total_fetches(), build.manifest.chunks.size() - 2);
  EXPECT_EQ(game_files(f.dir), files_a());
}

TEST(InstallFaults, an_error_in_flight_is_not_hidden_by_a_later_cancel) {
  InstallFixture f;
  const auto build = build_from(f.store, kBuildA, files_a());
  content::testing::FolderChunkSource inner(f.store);
  content::testing::FaultyChunkSource source(inner);
  // Every fetch fails. The three workers are held at the gate until the cancel is set, so their
  // Network errors arrive after it and must still be what is reported.
  source.fail_after(0, content::DepotError::Network{"offline"});
  source.close_gate();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto opts = install_options(3);
  opts.cancel = cancel;

  auto run = std::async(std::launch::async, [&] { return install_build(f.dir, build, source, opts); });
  source.wait_for_waiters(3);
  cancel->store(true);
  source.open_gate();
  auto report = run.get();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), content::DepotError(content::DepotError::Network{"offline"}).message());
}

TEST(InstallFaults, a_cancel_during_placing_is_ignored) {
  InstallFixture f;
  const auto build = build_from(f.store, kBuildA, files_a());
  content::testing::FolderChunkSource source(f.store);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto opts = install_options();
  opts.cancel = cancel;
  // The cancel is set as soon as placing is announced. The install still succeeds and places every
  // file.
  opts.progress = [&](const InstallProgress& p) {
    if (p.stage == InstallStage::Placing) cancel->store(true);
  };
  auto report = install_build(f.dir, build, source, opts);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(game_files(f.dir), files_a());
}

TEST(InstallFaults, a_staging_file_changed_before_its_check_is_deleted_and_nothing_is_placed) {
  InstallFixture f;
  const auto build = build_from(f.store, kBuildA, files_a());
  content::testing::FolderChunkSource source(f.store);
  const auto* level2 = content::find_file(build.manifest, "data/level2.pak");
  // Pointer difference gives the file's index in the manifest. The staging file is named after
  // that index.
  const std::size_t index = static_cast<std::size_t>(level2 - build.manifest.files.data());
  const auto staged = f.dir / ".velmarix/staging" / (std::to_string(index) + ".vpart");
  auto opts = install_options();
  opts.progress = [&](const InstallProgress& p) {
    if (p.stage == InstallStage::Verifying)
      content::testing::write_all(staged, content::testing::random_content(level2->size, 99));
  };

  auto report = install_build(f.dir, build, source, opts);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(),
            content::integrity_error("`data/level2.pak` does not match the manifest after download").message());
  // The changed staging file is deleted and the game folder stays empty.
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_TRUE(game_files(f.dir).empty());

  content::testing::FolderChunkSource again(f.store);
  auto repaired = install_build(f.dir, build, again, install_options());
  ASSERT_TRUE(repaired) << repaired.error().message();
  EXPECT_EQ(game_files(f.dir), files_a());
  // One fetch per part of level2.pak. Every other file's staging file was kept and is not fetched
  // again.
  EXPECT_EQ(again.total_fetches(), level2->parts.size()) << "only the deleted file is fetched again";
}

TEST(InstallFaults, a_failing_announcement_stops_before_any_fetch) {
  InstallFixture f;
  const auto build = build_from(f.store, kBuildA, files_a());
  content::testing::FolderChunkSource inner(f.store);
  content::testing::FaultyChunkSource source(inner);
  // The source's preparation step fails with Auth, and the install stops before asking for any
  // chunk.
  source.fail_prepare(content::DepotError::Auth{"sign in again"});
  auto report = install_build(f.dir, build, source, install_options());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), content::DepotError(content::DepotError::Auth{"sign in again"}).message());
  EXPECT_EQ(inner.total_fetches(), 0u);
}

TEST(InstallFaults, bookkeeping_that_changed_under_the_install_is_reported) {
  // A staging file path that became a folder after the folder was judged
  // cannot be replaced by a file.
  {
    InstallFixture f;
    const auto build = build_from(f.store, kBuildA, files_a());
    content::testing::FolderChunkSource source(f.store);
    // The staging folder is made afresh once the folder was judged; the
    // folder appears as the staging file is about to be created in it.
    platform::set_folder_step_hook([](std::string_view step, const platform::Folder& folder, std::string_view name) {
      // When the install looks up 0.vpart, a folder of that name with a file inside is created, so
      // the staging file cannot be created there.
      if (step == "info" && name == "0.vpart") content::testing::write_all(folder.path_of(name) / "inside", "x");
    });
    auto report = install_build(f.dir, build, source, install_options());
    // The hook is cleared before any ASSERT can return early, so it cannot affect later tests.
    platform::set_folder_step_hook({});
    ASSERT_FALSE(report);
    const auto* io = report.error().get_if<content::DepotError::Io>();
    ASSERT_NE(io, nullptr) << report.error().message();
    EXPECT_EQ(io->path, f.dir / ".velmarix/staging/0.vpart");
  }
  // pending.json gone before it is removed: the new build is recorded, the call fails.
  {
    InstallFixture f;
    const auto build = build_from(f.store, kBuildA, files_a());
    content::testing::FolderChunkSource source(f.store);
    auto opts = install_options();
    opts.progress = [&](const InstallProgress& p) {
      // pending.json is removed while placing runs, so the install finds it missing when it goes
      // to remove it itself.
      if (p.stage == InstallStage::Placing) fs::remove(f.dir / ".velmarix/pending.json");
    };
    auto report = install_build(f.dir, build, source, opts);
    ASSERT_FALSE(report);
    const auto* io = report.error().get_if<content::DepotError::Io>();
    ASSERT_NE(io, nullptr) << report.error().message();
    EXPECT_EQ(io->path, f.dir / ".velmarix/pending.json");
    auto installed = read_installed(f.dir);
    // The outer result must succeed and the inner optional must be set: the new build is recorded
    // as installed even though the call failed.
    ASSERT_TRUE(installed && *installed);
    EXPECT_EQ((*installed)->envelope, build.envelope);
  }
}

}  // namespace
}  // namespace velmarix::install
