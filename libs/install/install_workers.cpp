// The transfer phase of install_build: workers take the needed chunks in
// ascending order, get each chunk's content once (a local copy from the
// previous build, or a fetched and verified body) and write it to every
// staging range that needs it.

#include <algorithm>
#include <thread>
#include <vector>

#include "base/blake3.hpp"
#include "install/install_engine.hpp"
#include "content/store.hpp"
#include "platform/mutex.hpp"

namespace velmarix::install::detail {
namespace {

// Exactly `length` bytes at `offset`; a file that ends earlier is a failure.
content::Result<content::ChunkBytes> read_range(const std::filesystem::path& path, std::uint64_t offset,
                                                std::uint64_t length) {
  auto file = platform::File::open_read(path);
  if (!file) return std::unexpected(content::io_error(path, file.error()));
  content::ChunkBytes bytes(length);
  auto got = file->read_at(offset, bytes);
  if (!got) return std::unexpected(content::io_error(path, got.error()));
  if (*got != length) return std::unexpected(content::io_error(path, std::make_error_code(std::errc::io_error)));
  return bytes;
}

// The content of chunk `c`, or nothing when no valid local copy exists.
std::optional<content::ChunkBytes> local_copy(WorkerShared& shared, const content::ChunkEntry& chunk) {
  const auto& copies = shared.plan.local_copies;
  if (copies.empty()) return std::nullopt;
  auto it = copies.find(chunk.hash);
  if (it == copies.end()) return std::nullopt;
  auto bytes = read_range(it->second.path, it->second.offset, chunk.size);
  // The player may have changed the old file since it was installed: a copy is
  // used only when it still hashes to the chunk, otherwise the chunk is fetched.
  if (!bytes || base::blake3_hex(*bytes) != chunk.hash) return std::nullopt;
  shared.chunks_reused.fetch_add(1);
  shared.bytes_reused.fetch_add(chunk.size);
  return std::move(*bytes);
}

// The staging file a worker writes into. One stays open per worker: chunks
// are taken in ascending order, so a worker's next chunk most often goes to
// the same file, and the process never holds more staging files open than
// there are workers, however many files the build has.
class StagingHandle {
 public:
  std::expected<const platform::File*, content::DepotError> get(const WorkerShared& shared, std::size_t slot) {
    if (!file_.is_open() || slot_ != slot) {
      (void)file_.close();
      const InstallPlan& plan = shared.plan;
      auto opened = plan.staging_folder.open_write(plan.staging_names[slot]);
      if (!opened) return std::unexpected(staging_open_failed(plan, shared.manifest, slot, opened.error()));
      file_ = std::move(*opened);
      slot_ = slot;
    }
    return &file_;
  }

 private:
  platform::File file_;
  std::size_t slot_ = 0;
};

// The pieces of a read-back: at least 128 KiB, since under a hypervisor every
// system call is an exit to the host and with smaller pieces the calls cost
// about as much as the copies; at most 1 MiB, so that a piece the kernel just
// copied is still in the processor's cache when it is hashed.
constexpr std::size_t kMinReadBack = 128 << 10;
constexpr std::size_t kMaxReadBack = 1 << 20;

// The hash of a staging file whose every range was just written, and its
// state just before the read, read back through the handle that wrote its
// last range and through `room`: the worker's chunk, written out by then,
// whose memory is resident already, so the read-back takes no memory of its
// own. The state names the entry the handle holds: should the name lead
// elsewhere by the check after the transfer, that check hashes what it finds
// there instead. Any failure leaves the slot to that check, which reports it.
void hash_finished(WorkerShared& shared, std::size_t slot, const platform::File& file, std::span<std::byte> room) {
  auto kind = file.kind();
  if (!kind || *kind != platform::EntryKind::File) return;
  auto state = platform::entry_state(file);
  if (!state) return;
  base::Blake3Hasher hasher;
  for (std::uint64_t offset = 0;;) {
    auto n = file.read_at(offset, room);
    if (!n) return;
    if (*n == 0) break;
    hasher.update(room.data(), *n);
    offset += *n;
  }
  shared.hashed_states[slot] = *state;
  shared.hashes[slot] = hasher.hex();
}

// The chunk is written out: the memory that held its content (decompressed,
// or the stored body whose raw blocks were written) holds the read-back.
template <class Bytes>
std::span<std::byte> room_for_read_back(Bytes& bytes) {
  if (bytes.size() < kMinReadBack) bytes.resize(kMinReadBack);
  return {bytes.data(), std::min(bytes.size(), kMaxReadBack)};
}

// Reads back and flushes the slots the chunk just finished, through `piece`.
bool finish_slots(WorkerShared& shared, StagingHandle& staging, std::span<const std::size_t> slots,
                  std::span<std::byte> piece) {
  for (const std::size_t slot : slots) {
    // Most often the slot the chunk was written to last, still open.
    auto handle = staging.get(shared, slot);
    if (!handle) {
      shared.fail(std::move(handle.error()));
      return false;
    }
    if (!shared.abort.load()) hash_finished(shared, slot, **handle, piece);
    if (auto ec = (*handle)->flush_data(); ec) {
      shared.flush_errors[slot] = ec;
      shared.flushed[slot] = 2;
      shared.fail(content::io_error(shared.plan.staging_paths[slot], ec));
      return false;
    }
    shared.flushed[slot] = 1;
  }
  return true;
}

// Bytes [from, from + length) of a chunk's content, cut from its pieces;
// false when the pieces end first.
bool cut(std::span<const std::span<const std::byte>> pieces, std::uint64_t from, std::uint64_t length,
         std::vector<std::span<const std::byte>>& out) {
  out.clear();
  for (const auto piece : pieces) {
    if (length == 0) break;
    if (from >= piece.size()) {
      from -= piece.size();
      continue;
    }
    const std::size_t take = std::min<std::uint64_t>(piece.size() - from, length);
    out.push_back(piece.subspan(static_cast<std::size_t>(from), take));
    from = 0;
    length -= take;
  }
  return length == 0;
}

void install_worker(WorkerShared& shared) {
  const auto& needed = shared.plan.needed;
  StagingHandle staging;
  // The slots whose last range the current chunk wrote.
  std::vector<std::size_t> finished;
  std::vector<std::span<const std::byte>> range;
  for (;;) {
    if (shared.abort.load()) return;
    if (cancel_requested(shared.options)) {
      shared.fail(content::DepotError::Cancelled{});
      return;
    }
    const std::size_t i = shared.next.fetch_add(1);
    if (i >= needed.size()) return;
    const std::uint32_t c = needed[i];
    const content::ChunkEntry& chunk = shared.manifest.chunks[c];

    // The stored body, which the content's pieces may point into.
    std::vector<std::byte> body;
    content::ChunkContent content;
    if (auto copy = local_copy(shared, chunk)) {
      content.bytes = std::move(*copy);
      content.pieces.emplace_back(content.bytes.data(), content.bytes.size());
    } else {
      auto fetched = shared.source.fetch(chunk.hash, chunk.size + content::kStoredBodySlack);
      if (!fetched) {
        shared.fail(std::move(fetched.error()));
        return;
      }
      body = std::move(*fetched);
      shared.bytes_downloaded.fetch_add(body.size());
      shared.chunks_downloaded.fetch_add(1);
      auto verified = content::verify_chunk_pieces(body, chunk.hash, chunk.size);
      if (!verified) {
        shared.fail(std::move(verified.error()));
        return;
      }
      content = std::move(*verified);
      // Decompressed, the content has bytes of its own: the body goes now,
      // not after the writes and the read-back.
      if (!content.bytes.empty()) std::vector<std::byte>().swap(body);
    }

    for (const ChunkDestination& d : shared.plan.destinations[c]) {
      auto handle = staging.get(shared, d.slot);
      if (!handle) {
        shared.fail(std::move(handle.error()));
        return;
      }
      const platform::File& file = **handle;
      if (!cut(content.pieces, d.chunk_offset, d.len, range)) {
        shared.fail(content::integrity_error("chunk " + chunk.hash + " is shorter than the ranges it fills"));
        return;
      }
      auto ec =
          range.size() == 1 ? file.write_at(d.file_offset, range.front()) : file.write_pieces_at(d.file_offset, range);
      if (ec) {
        shared.fail(content::io_error(shared.plan.staging_paths[d.slot], ec));
        return;
      }
      if (shared.remaining[d.slot].fetch_sub(d.len) == d.len) finished.push_back(d.slot);
      const std::uint64_t now = shared.done.fetch_add(d.len) + d.len;
      if (shared.options.progress) {
        report(shared.options,
               {now, shared.plan.bytes_total, shared.bytes_downloaded.load(), InstallStage::Downloading});
      }
    }
    if (!finished.empty()) {
      const auto piece =
          content.bytes.empty() && !body.empty() ? room_for_read_back(body) : room_for_read_back(content.bytes);
      if (!finish_slots(shared, staging, finished, piece)) return;
      finished.clear();
    }
  }
}

}  // namespace

WorkerShared::WorkerShared(const content::Manifest& m, const InstallPlan& p, content::ChunkSource& s,
                           const InstallOptions& o)
    : manifest(m),
      plan(p),
      source(s),
      options(o),
      remaining(std::make_unique<std::atomic<std::uint64_t>[]>(p.slot_bytes.size())),
      flushed(p.slot_bytes.size(), 0),
      flush_errors(p.slot_bytes.size()),
      hashes(p.slot_bytes.size()),
      hashed_states(p.slot_bytes.size()) {
  for (std::size_t slot = 0; slot < p.slot_bytes.size(); ++slot) remaining[slot].store(p.slot_bytes[slot]);
}

void WorkerShared::fail(content::DepotError error) {
  abort.store(true);
  platform::MutexLock lock(error_mutex);
  if (!first_error) first_error = std::move(error);
}

std::size_t worker_count(std::size_t requested, std::size_t needed_chunks) {
  if (requested == 0) return 1;
  return std::min({requested, std::max<std::size_t>(needed_chunks, 1), std::size_t{32}});
}

void run_install_workers(WorkerShared& shared) {
  const std::size_t n = worker_count(shared.options.workers, shared.plan.needed.size());
  std::vector<std::jthread> workers;
  workers.reserve(n);
  for (std::size_t k = 0; k < n; ++k) workers.emplace_back([&shared] { install_worker(shared); });
}

}  // namespace velmarix::install::detail
