/*
 * Exercises push_chunks against an in-memory sink: a build folder is scanned into a manifest, the
 * sink's declare names the chunks it lacks, push_chunks rereads and uploads those chunks on worker
 * threads and then calls finalize. MemorySink records every upload, the threads that made them and
 * the finalize count under one mutex, and its answer and hooks let a test force hashes, delays and
 * concurrency. The tests pin which chunks are sent, the progress reports, how a changed,
 * shortened, missing or piped file fails, cancellation, the worker bound, and which failure is
 * reported when several happen.
 */
#include "publish/push.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "base/blake3.hpp"
#include "content/store.hpp"
#include "content/testing/test_build.hpp"
#include "platform/mutex.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::publish {
namespace {

namespace fs = std::filesystem;
using content::DepotError;
using content::testing::random_content;
using content::testing::write_all;

// A sink that behaves like the service's: it lacks what it has not been
// given, keeps what arrives, and answers finalize with "ready".
class MemorySink : public content::PublishSink {
 public:
  // When set, declare answers this list instead of what is lacking.
  std::optional<std::vector<std::string>> answer;
  // The sleep happens before the lock is taken, so concurrent uploads overlap instead of queuing
  // on the mutex.
  std::chrono::milliseconds upload_delay{0};
  // Called first in each upload and outside the lock, so a hook may block or set flags while other
  // workers keep running.
  std::function<void()> on_upload;

  void hold(const std::string& hash) {
    platform::MutexLock lock(mutex_);
    held_.insert(hash);
  }
  int finalizations() {
    platform::MutexLock lock(mutex_);
    return finalizations_;
  }
  std::vector<std::string> uploaded() {
    platform::MutexLock lock(mutex_);
    return uploaded_;
  }
  std::size_t thread_count() {
    platform::MutexLock lock(mutex_);
    return threads_.size();
  }

  // Keeps the declared chunk list for upload to verify bodies against, and counts the declaration.
  content::Result<std::vector<std::string>> declare(std::string_view manifest_bytes) override {
    auto manifest = content::parse_manifest(manifest_bytes);
    if (!manifest) return std::unexpected(manifest.error());
    platform::MutexLock lock(mutex_);
    ++declarations_;
    chunks_ = manifest->chunks;
    if (answer) return *answer;
    std::vector<std::string> lacking;
    for (const auto& c : manifest->chunks) {
      if (!held_.contains(c.hash)) lacking.push_back(c.hash);
    }
    return lacking;
  }

  content::Status upload(const std::string& hash, std::span<const std::byte> stored) override {
    if (on_upload) on_upload();
    if (upload_delay.count() > 0) std::this_thread::sleep_for(upload_delay);
    platform::MutexLock lock(mutex_);
    uploaded_.push_back(hash);
    threads_.insert(std::this_thread::get_id());
    // A body is checked only against a hash from the last declaration; a failed check returns the
    // error without marking the hash as held.
    for (const auto& c : chunks_) {
      if (c.hash == hash) {
        auto content = content::verify_chunk(stored, hash, c.size);
        if (!content) return std::unexpected(content.error());
      }
    }
    // Held hashes drop out of the next declare's answer, so pushing the same build again sends
    // nothing.
    held_.insert(hash);
    return {};
  }

  content::Result<content::FinalizedBuild> finalize() override {
    platform::MutexLock lock(mutex_);
    ++finalizations_;
    return content::FinalizedBuild{"b", "m", "ready", std::nullopt};
  }

  platform::Mutex mutex_;
  std::set<std::string> held_ GUARDED_BY(mutex_);
  std::vector<content::ChunkEntry> chunks_ GUARDED_BY(mutex_);
  int declarations_ GUARDED_BY(mutex_) = 0;
  int finalizations_ GUARDED_BY(mutex_) = 0;
  std::vector<std::string> uploaded_ GUARDED_BY(mutex_);
  std::set<std::thread::id> threads_ GUARDED_BY(mutex_);
};

// A scratch build folder; scan() builds the manifest of whatever the test has written under root
// so far, with game.exe as the executable, and reports a failed scan through the test.
struct Folder {
  platform::testing::TempDir tmp;
  fs::path root = tmp.path() / "build";

  ScannedBuild scan() {
    BuildInput input;
    input.game_id = std::string(content::testing::kTestGameId);
    input.platform = "linux-x86_64";
    input.version = "1.0.0";
    input.exe = "game.exe";
    auto scanned = build_manifest(root, input, {}, nullptr);
    EXPECT_TRUE(scanned) << scanned.error().message();
    return std::move(*scanned);
  }
};

// Small chunks are whole files: every file of at most 256 KiB is one chunk.
void small_files(Folder& f, int count) {
  // game.exe and every other file get different seeds, so each file is a distinct chunk; count
  // includes game.exe, so count files give count chunks.
  write_all(f.root / "game.exe", random_content(1000, 1));
  for (int i = 0; i < count - 1; ++i) write_all(f.root / ("f" + std::to_string(i)), random_content(3000, 100 + i));
}

TEST(PushChunks, uploads_exactly_what_the_sink_lacks_then_finalizes) {
  Folder f;
  small_files(f, 5);
  auto scanned = f.scan();
  MemorySink sink;
  // The sink already holds chunk 0, so 4 of the 5 chunks are lacking: the result's chunks_total is
  // the build's 5, while chunks_uploaded and each report's chunks_total cover only the 4 sent.
  sink.hold(scanned.manifest.chunks[0].hash);
  std::vector<UploadProgress> reports;
  // The callback is called from worker threads, so the test guards its vector with its own mutex.
  platform::Mutex m;
  auto pushed = push_chunks(
      scanned, sink,
      [&](const UploadProgress& p) {
    platform::MutexLock lock(m);
    reports.push_back(p);
      },
      nullptr);
  ASSERT_TRUE(pushed) << pushed.error().message();
  EXPECT_EQ(sink.finalizations(), 1);
  EXPECT_EQ(pushed->chunks_total, 5u);
  EXPECT_EQ(pushed->chunks_uploaded, 4u);
  std::uint64_t stored = 0;
  for (std::size_t i = 1; i < 5; ++i) stored += scanned.manifest.chunks[i].stored_size;
  EXPECT_EQ(pushed->bytes_uploaded, stored);  // compression is deterministic
  EXPECT_EQ(pushed->install_size, scanned.manifest.install_size);
  EXPECT_EQ(pushed->download_size, scanned.manifest.download_size);
  EXPECT_EQ(pushed->status, "ready");
  const auto uploaded = sink.uploaded();
  EXPECT_EQ(std::set<std::string>(uploaded.begin(), uploaded.end()).size(), 4u);
  // One report per uploaded chunk; the test does not rely on their order, only that some report
  // reached both totals.
  ASSERT_EQ(reports.size(), 4u);
  bool all_chunks = false, all_bytes = false;
  for (const auto& r : reports) {
    EXPECT_EQ(r.chunks_total, 4u);
    EXPECT_EQ(r.bytes_total, stored);
    all_chunks |= r.chunks_done == r.chunks_total;
    all_bytes |= r.bytes_done == r.bytes_total;
  }
  EXPECT_TRUE(all_chunks);
  EXPECT_TRUE(all_bytes);
}

TEST(PushChunks, nothing_lacking_goes_straight_to_finalize) {
  Folder f;
  small_files(f, 3);
  auto scanned = f.scan();
  MemorySink sink;
  for (const auto& c : scanned.manifest.chunks) sink.hold(c.hash);
  int reports = 0;
  auto pushed = push_chunks(
      scanned, sink, [&](const UploadProgress&) { ++reports; }, nullptr);
  ASSERT_TRUE(pushed);
  // With nothing lacking no progress is reported at all, not even a zero report.
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(pushed->chunks_uploaded, 0u);
  EXPECT_EQ(pushed->bytes_uploaded, 0u);
  EXPECT_EQ(sink.finalizations(), 1);
}

TEST(PushChunks, a_hash_the_build_does_not_hold_uploads_nothing) {
  Folder f;
  small_files(f, 3);
  auto scanned = f.scan();
  MemorySink sink;
  const std::string stranger(64, 'a');
  // A hash the sink names but the manifest lacks fails the whole push before any upload, even
  // though the other named hash is real, and finalize is never reached.
  sink.answer = std::vector<std::string>{scanned.manifest.chunks[0].hash, stranger};
  auto pushed = push_chunks(scanned, sink, {}, nullptr);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().message(),
            "chunk store error: the store asked for a chunk that is not in the build: " + stranger);
  EXPECT_TRUE(sink.uploaded().empty());
  EXPECT_EQ(sink.finalizations(), 0);
}

TEST(PushChunks, a_hash_named_twice_is_uploaded_twice) {
  Folder f;
  small_files(f, 2);
  auto scanned = f.scan();
  MemorySink sink;
  const std::string& h = scanned.manifest.chunks[1].hash;
  // Duplicates in the answer are not merged: each occurrence costs one upload and counts in
  // chunks_uploaded.
  sink.answer = std::vector<std::string>{h, h};
  auto pushed = push_chunks(scanned, sink, {}, nullptr);
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->chunks_uploaded, 2u);
  EXPECT_EQ(sink.uploaded(), (std::vector<std::string>{h, h}));
}

TEST(PushChunks, the_lookup_finds_each_hash_at_its_first_use_in_a_large_build) {
  content::Manifest m;
  const std::size_t n = 50'000;
  for (std::size_t i = 0; i < n; ++i) m.chunks.push_back({base::blake3_hex(std::to_string(i)), 1, 1});
  m.chunks.push_back(m.chunks[7]);  // a later repeat must not win
  std::vector<std::string> missing;
  // The missing list names the first n chunks in reverse, so entry k must map to n-1-k; chunk 7's
  // repeat at index n shares its hash and must still map to 7.
  for (std::size_t i = n; i-- > 0;) missing.push_back(m.chunks[i].hash);
  auto mapped = map_missing_chunks(m, missing);
  ASSERT_TRUE(mapped);
  ASSERT_EQ(mapped->size(), n);
  for (std::size_t k = 0; k < n; ++k) ASSERT_EQ((*mapped)[k], n - 1 - k);
  // Same length and bytes only: an upper-case spelling is not the chunk.
  std::string upper = m.chunks[0].hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(map_missing_chunks(m, {upper}));
}

// Both data files keep their size but get new bytes after the scan; a reread chunk whose hash no
// longer matches the manifest fails with its file's path.
TEST(PushChunks, a_chunk_changed_after_the_scan_fails_naming_its_file) {
  Folder f;
  write_all(f.root / "game.exe", random_content(1000, 1));
  write_all(f.root / "data/big.pak", random_content(3000, 2));
  write_all(f.root / "data/other.pak", random_content(3000, 3));
  auto scanned = f.scan();
  write_all(f.root / "data/big.pak", random_content(3000, 9));  // same size, new bytes
  write_all(f.root / "data/other.pak", random_content(3000, 8));
  MemorySink sink;
  // Only the chunk of big.pak is asked for: other.pak's change goes unseen.
  std::size_t big = 0;
  for (std::size_t i = 0; i < scanned.manifest.files.size(); ++i) {
    if (scanned.manifest.files[i].path == "data/big.pak") big = scanned.manifest.files[i].parts[0].chunk;
  }
  sink.answer = std::vector<std::string>{scanned.manifest.chunks[big].hash};
  auto pushed = push_chunks(scanned, sink, {}, nullptr);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().message(), "integrity check failed: `data/big.pak` changed while it was being published");
  EXPECT_EQ(sink.finalizations(), 0);

  // Each other chunk is then asked for alone: other.pak's chunk fails as well, and only the chunk
  // of game.exe, which was not rewritten, succeeds.
  for (std::size_t i = 0; i < scanned.manifest.chunks.size(); ++i) {
    if (i == big) continue;
    sink.answer = std::vector<std::string>{scanned.manifest.chunks[i].hash};
    const auto& path = scanned.manifest.files[scanned.origins[i].file].path;
    auto again = push_chunks(scanned, sink, {}, nullptr);
    EXPECT_EQ(again.has_value(), path == "game.exe") << path;
  }
}

TEST(PushChunks, a_file_cut_short_after_the_scan_is_an_io_error) {
  Folder f;
  write_all(f.root / "game.exe", random_content(1000, 1));
  auto scanned = f.scan();
  // 500 bytes leave the file shorter than its 1000-byte chunk, which is an Io error naming the
  // full path.
  write_all(f.root / "game.exe", random_content(500, 1));
  MemorySink sink;
  auto pushed = push_chunks(scanned, sink, {}, nullptr);
  ASSERT_FALSE(pushed);
  ASSERT_TRUE(pushed.error().is<DepotError::Io>());
  EXPECT_EQ(pushed.error().message(), "i/o error on " + (f.root / "game.exe").string() + ": unexpected end of file");

  // A removed file is an Io error as well.
  fs::remove(f.root / "game.exe");
  auto gone = push_chunks(scanned, sink, {}, nullptr);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is<DepotError::Io>());

  // A pipe in the file's place is refused, not waited on.
  ASSERT_EQ(::mkfifo((f.root / "game.exe").c_str(), 0600), 0);
  auto piped = push_chunks(scanned, sink, {}, nullptr);
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().message(), "i/o error on " + (f.root / "game.exe").string() + ": not a regular file");
}

// The first upload sets the flag, and the 5 ms delay keeps workers busy, so the push sees the flag
// while uploads are still running.
TEST(PushChunks, cancel_lets_running_uploads_finish_and_never_finalizes) {
  Folder f;
  small_files(f, 40);
  auto scanned = f.scan();
  MemorySink sink;
  std::atomic<bool> cancel{false};
  sink.upload_delay = std::chrono::milliseconds(5);
  sink.on_upload = [&] { cancel.store(true); };
  auto pushed = push_chunks(scanned, sink, {}, &cancel);
  ASSERT_FALSE(pushed);
  EXPECT_TRUE(pushed.error().is<DepotError::Cancelled>());
  EXPECT_EQ(sink.finalizations(), 0);
  // Every started upload arrived; none began after the flag was seen.
  EXPECT_GE(sink.uploaded().size(), 1u);
  // The upper bound holds only if each worker started at most one upload before the flag was seen.
  EXPECT_LE(sink.uploaded().size(), kMaxUploadWorkers);
}

TEST(PushChunks, workers_never_outnumber_the_chunks_nor_eight) {
  // 3 files give 3 chunks and expect 3 threads; 30 chunks expect the cap of 8.
  for (auto [files, workers] : {std::pair{3, 3u}, std::pair{30, 8u}}) {
    Folder f;
    small_files(f, files);
    auto scanned = f.scan();
    MemorySink sink;
    // Each first upload waits until as many workers as expected are uploading
    // at once (or a generous time passed), so a slow start cannot hide one.
    struct {
      platform::Mutex m;
      platform::CondVar all_in;
      std::size_t arrived GUARDED_BY(m) = 0;
    } meet;
    sink.on_upload = [&] {
      platform::MutexLock lock(meet.m);
      // The upload that brings the count to the expected number wakes the others, so no first
      // upload can finish before every worker has one running.
      if (++meet.arrived >= workers) meet.all_in.notify_all();
      meet.all_in.wait_for(meet.m, std::chrono::seconds(120),
                           [&]() REQUIRES(meet.m) { return meet.arrived >= workers; });
    };
    ASSERT_TRUE(push_chunks(scanned, sink, {}, nullptr));
    // The distinct thread ids seen by upload count the workers that were used.
    EXPECT_EQ(sink.thread_count(), workers) << files << " chunks";
  }
}

TEST(PushChunks, the_first_failure_in_time_wins_and_later_ones_are_dropped) {
  Folder f;
  small_files(f, 20);
  auto scanned = f.scan();
  std::atomic<int> calls{0};
  class Failing : public MemorySink {
   public:
    std::atomic<int>* calls;
    content::Status upload(const std::string&, std::span<const std::byte>) override {
      const int n = ++*calls;
      // Call 1 fails at once and every later call 300 ms later, so the earliest failure in time is
      // call 1, whichever chunk it carries.
      std::this_thread::sleep_for(std::chrono::milliseconds(n == 1 ? 0 : 300));
      return std::unexpected(DepotError::Network{"refused " + std::to_string(n)});
    }
  } failing;
  failing.calls = &calls;
  auto pushed = push_chunks(scanned, failing, {}, nullptr);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().message(), "network error: refused 1");
  EXPECT_EQ(failing.finalizations(), 0);
}

}  // namespace
}  // namespace velmarix::publish
