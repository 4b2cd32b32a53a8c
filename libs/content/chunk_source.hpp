#pragma once
// ChunkSource: where the install engine gets the stored bodies of one build's
// chunks. The engine first announces, once, the hashes it is going to fetch in
// the order it will ask for them (`prepare`), then its workers call `fetch`
// for one chunk at a time. A source may use the announcement to look ahead,
// but `fetch` must also serve a hash that was never announced: a chunk planned
// as a local copy is fetched when its copy turns out to be stale.
//
// Thread-safety: `prepare` is called once from the installing thread before
// any `fetch`; `fetch` is called from up to 32 worker threads at once, so an
// implementation guards whatever state it keeps.

#include <atomic>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/error.hpp"

namespace velmarix::content {

class ChunkSource {
 public:
  virtual ~ChunkSource() = default;

  // The 64-character lowercase hexadecimal hashes of the chunks that will be
  // fetched, ascending by chunk index. Never called with an empty list.
  virtual Status prepare(std::span<const std::string> hashes) = 0;

  // The chunk's stored body exactly as stored (one Zstandard frame). A source
  // that would deliver more than `max_stored_size` bytes fails instead, so a
  // hostile store cannot make the engine hold an unbounded body.
  virtual Result<std::vector<std::byte>> fetch(std::string_view hash, std::uint64_t max_stored_size) = 0;

  // The install's cancel flag, handed over once before `prepare` (never while
  // a fetch runs). A source whose fetch can wait long, on a network transfer,
  // ends that wait once the flag turns true and fails with Cancelled. The
  // default ignores it: a fetch that waits for nothing need not stop early.
  virtual void watch_cancel(std::shared_ptr<const std::atomic<bool>> cancel) { (void)cancel; }
};

}  // namespace velmarix::content
