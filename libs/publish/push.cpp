/*
 * Implements the chunk push. It declares the manifest and maps the hashes the sink asks for to
 * chunk indices. A pool of threads then pulls positions from a shared atomic cursor; for each, a
 * worker re-reads and verifies the chunk from disk, compresses and uploads it. Finally it
 * finalizes the build. The workers share one Shared record, and the first error recorded stops the
 * others from taking new chunks and is the one returned.
 */
#include "publish/push.hpp"

#include <algorithm>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/blake3.hpp"
#include "content/store.hpp"
#include "platform/file.hpp"
#include "platform/mutex.hpp"

namespace velmarix::publish {
namespace {

using content::DepotError;
using content::Result;

// Gives PushIoError values a category so they can travel as std::error_code into
// content::io_error. A value with no case still gets a numbered text.
class PushIoCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "velmarix.push"; }
  std::string message(int ev) const override {
    switch (static_cast<PushIoError>(ev)) {
      case PushIoError::UnexpectedEnd:
        return "unexpected end of file";
    }
    return "push error " + std::to_string(ev);
  }
};

const PushIoCategory kPushIoCategory;

}  // namespace

Result<std::vector<std::size_t>> map_missing_chunks(const content::Manifest& manifest,
                                                    const std::vector<std::string>& missing) {
  std::unordered_map<std::string_view, std::size_t> first_use;
  first_use.reserve(manifest.chunks.size());
  // try_emplace keeps the first index of a repeated hash: if chunks 3 and 9 share a hash, it maps
  // to 3. The keys view strings inside the manifest, which outlives the map.
  for (std::size_t i = 0; i < manifest.chunks.size(); ++i) first_use.try_emplace(manifest.chunks[i].hash, i);
  std::vector<std::size_t> out;
  out.reserve(missing.size());
  for (const std::string& hash : missing) {
    auto it = first_use.find(hash);
    if (it == first_use.end()) {
      return std::unexpected(DepotError::Store{"the store asked for a chunk that is not in the build: " + hash});
    }
    out.push_back(it->second);
  }
  return out;
}

namespace {

// What the workers share for one push. Counters and the stop flag are plain
// atomics; `error_mutex` guards only `first_error`.
struct Shared {
  // These references point into push_chunks' frame and stay valid because every worker is joined
  // before that frame ends.
  const ScannedBuild& scanned;
  content::PublishSink& sink;
  const UploadProgressFn& progress;
  const std::atomic<bool>* cancel;
  const std::vector<std::size_t>& list;
  std::uint64_t bytes_total = 0;

  // next is the cursor into list. Each fetch_add hands a position to exactly one worker.
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> chunks_done{0};
  std::atomic<std::uint64_t> bytes_done{0};
  std::atomic<bool> stop{false};
  platform::Mutex error_mutex;
  std::optional<DepotError> first_error GUARDED_BY(error_mutex);  // only the first stays

  void fail(DepotError error) EXCLUDES(error_mutex) {
    // stop is set before the lock is taken, so other workers see it at their next loop turn.
    stop.store(true);
    platform::MutexLock lock(error_mutex);
    if (!first_error) first_error = std::move(error);
  }

  std::optional<DepotError> take_error() EXCLUDES(error_mutex) {
    platform::MutexLock lock(error_mutex);
    return std::exchange(first_error, std::nullopt);
  }

  // A worker finishes the upload it has begun even when another one fails
  // meanwhile: an interrupted transfer would gain nothing.
  void work() EXCLUDES(error_mutex) {
    for (;;) {
      if (stop.load()) return;
      // Cancellation goes through fail, so Cancelled competes with other failures and is returned
      // only if it comes first.
      if (cancel != nullptr && cancel->load()) {
        fail(DepotError::Cancelled{});
        return;
      }
      const std::size_t position = next.fetch_add(1);
      // Once the list is exhausted, each worker's final fetch_add overshoots by one, and the
      // worker returns.
      if (position >= list.size()) return;
      const std::size_t index = list[position];
      auto body = read_chunk_for_upload(scanned, index);
      if (!body) {
        fail(std::move(body.error()));
        return;
      }
      if (auto sent = sink.upload(scanned.manifest.chunks[index].hash, *body); !sent) {
        fail(std::move(sent.error()));
        return;
      }
      // Each count is the result of this worker's own increment. If two workers finish together,
      // they report 5 and 6, in either order.
      const std::uint64_t chunks = chunks_done.fetch_add(1) + 1;
      const std::uint64_t bytes = bytes_done.fetch_add(body->size()) + body->size();
      if (progress) progress(UploadProgress{chunks, list.size(), bytes, bytes_total});
    }
  }
};

}  // namespace

std::error_code make_error_code(PushIoError e) { return {static_cast<int>(e), kPushIoCategory}; }

Result<std::vector<std::byte>> read_chunk_for_upload(const ScannedBuild& scanned, std::size_t index) {
  const content::ChunkEntry& chunk = scanned.manifest.chunks.at(index);
  const ChunkOrigin& origin = scanned.origins.at(index);
  const std::filesystem::path& path = scanned.files.at(origin.file);

  // Neither a link nor a pipe that took the file's place since the scan is
  // read: a pipe could block the worker for ever.
  auto file = platform::File::open_read_no_follow(path);
  if (!file) return std::unexpected(content::io_error(path, file.error()));
  auto kind = file->kind();
  if (!kind) return std::unexpected(content::io_error(path, kind.error()));
  // A directory or device in the file's place is reported as NotARegularFile rather than read.
  if (*kind != platform::EntryKind::File) return std::unexpected(content::io_error(path, ScanIoError::NotARegularFile));
  // Every byte is read over before use; zero-filling up to 4 MiB first would
  // only cost time.
  content::ChunkBytes content(chunk.size);
  std::size_t have = 0;
  while (have < content.size()) {
    // read_at may return fewer bytes than asked, so the loop continues at the new offset until the
    // chunk is full.
    auto got = file->read_at(origin.offset + have, std::span(content).subspan(have));
    if (!got) return std::unexpected(content::io_error(path, got.error()));
    // A zero-length read means the file got shorter since the scan. Without this check, the loop
    // would never end.
    if (*got == 0) return std::unexpected(content::io_error(path, PushIoError::UnexpectedEnd));
    have += *got;
  }
  // The hash covers the uncompressed bytes; only matching content is compressed and returned.
  if (base::blake3_hex(content) != chunk.hash) {
    const std::string& name = scanned.manifest.files.at(origin.file).path;
    return std::unexpected(content::integrity_error("`" + name + "` changed while it was being published"));
  }
  return content::compress_chunk(content);
}

Result<PushOutcome> push_chunks(const ScannedBuild& scanned, content::PublishSink& sink,
                                const UploadProgressFn& progress, const std::atomic<bool>* cancel) {
  const content::Manifest& manifest = scanned.manifest;
  // The sink answers the declaration with the hashes it lacks, so chunks the service already holds
  // are never uploaded.
  auto missing = sink.declare(scanned.manifest_json);
  if (!missing) return std::unexpected(std::move(missing.error()));
  auto list = map_missing_chunks(manifest, *missing);
  if (!list) return std::unexpected(std::move(list.error()));

  Shared shared{scanned, sink, progress, cancel, *list};
  // bytes_total sums stored sizes, the same measure as bytes_done, which adds the size of each
  // compressed body sent.
  for (std::size_t i : *list) shared.bytes_total += manifest.chunks[i].stored_size;
  {
    // One worker per missing chunk, capped at kMaxUploadWorkers and at least one. For example, 3
    // chunks start 3 threads, 500 start 8, and none start 1, which finds the list empty.
    const std::size_t workers = std::min(std::max<std::size_t>(list->size(), 1), kMaxUploadWorkers);
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) threads.emplace_back([&shared] { shared.work(); });
  }  // joined
  if (auto failed = shared.take_error()) return std::unexpected(std::move(*failed));

  auto final_status = sink.finalize();
  if (!final_status) return std::unexpected(std::move(final_status.error()));
  PushOutcome out;
  out.build_id = std::move(final_status->build_id);
  out.manifest_id = std::move(final_status->manifest_id);
  out.status = std::move(final_status->status);
  out.scan_status = std::move(final_status->scan_status);
  out.chunks_total = manifest.chunks.size();
  // This is the asked-for count; the push reaches this point only when every chunk in the list was
  // uploaded.
  out.chunks_uploaded = list->size();
  out.bytes_uploaded = shared.bytes_done.load();
  out.install_size = manifest.install_size;
  out.download_size = manifest.download_size;
  return out;
}

}  // namespace velmarix::publish
