#pragma once
// FaultyChunkSource: wraps another ChunkSource and misbehaves on purpose, the
// way a broken store or network would: bodies with wrong bytes or cut short,
// failures after a number of good fetches, a slow source, and a gate that
// holds every fetch until the test opens it (to cancel or kill an install at a
// known point). Test code only.
//
// Thread-safety: configure it before the install starts (the setters are not
// synchronised with fetches), except the gate, which is opened and closed from
// any thread. `prepare` and `fetch` may be called concurrently; the counters
// and the gate share one mutex, never held while the inner source runs.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "content/chunk_source.hpp"
#include "platform/mutex.hpp"

namespace velmarix::content::testing {

enum class BodyFault {
  None,
  WrongBytes,  // same length, some bytes flipped
  Truncated,   // the body cut to half its length
  Empty,       // no bytes at all
};

class FaultyChunkSource : public ChunkSource {
 public:
  explicit FaultyChunkSource(ChunkSource& inner) : inner_(inner) {}

  // Damage the bodies of `only` (every chunk when empty).
  void set_body_fault(BodyFault fault, std::set<std::string> only = {});
  // After `good` fetches have succeeded, every further fetch fails with `error`.
  void fail_after(std::size_t good, DepotError error);
  void fail_prepare(DepotError error);
  void set_delay(std::chrono::microseconds delay) { delay_ = delay; }
  // Called with each hash after its body came back from the inner source.
  void on_fetched(std::function<void(std::string_view)> observer) { observer_ = std::move(observer); }

  // While closed, every fetch waits at the gate before reaching the inner source.
  void close_gate();
  void open_gate();
  // Waits until `count` fetches are waiting at the closed gate.
  void wait_for_waiters(std::size_t count);

  Status prepare(std::span<const std::string> hashes) override;
  Result<std::vector<std::byte>> fetch(std::string_view hash, std::uint64_t max_stored_size) override;

  std::size_t fetches() const;

 private:
  ChunkSource& inner_;
  BodyFault body_fault_ = BodyFault::None;
  std::set<std::string> fault_only_;
  std::optional<std::size_t> fail_after_;
  std::optional<DepotError> failure_;
  std::optional<DepotError> prepare_failure_;
  std::chrono::microseconds delay_{0};
  std::function<void(std::string_view)> observer_;

  mutable platform::Mutex mutex_;
  platform::CondVar gate_cv_;
  bool gate_closed_ GUARDED_BY(mutex_) = false;
  std::size_t waiting_ GUARDED_BY(mutex_) = 0;
  std::size_t started_ GUARDED_BY(mutex_) = 0;
  std::size_t succeeded_ GUARDED_BY(mutex_) = 0;
};

}  // namespace velmarix::content::testing
