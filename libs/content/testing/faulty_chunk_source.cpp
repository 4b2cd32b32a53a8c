/*
 * Each fetch is counted, may park at the gate, fails once the good-fetch allowance is spent, then
 * sleeps, forwards to the inner source and damages the returned body if asked. The gate, the
 * waiter count and the counters share mutex_, which is released before the sleep, the inner fetch,
 * the observer and the damage. gate_cv_ serves both the gate and wait_for_waiters.
 */
#include "content/testing/faulty_chunk_source.hpp"

#include <thread>
#include <utility>

namespace velmarix::content::testing {

void FaultyChunkSource::set_body_fault(BodyFault fault, std::set<std::string> only) {
  body_fault_ = fault;
  fault_only_ = std::move(only);
}

void FaultyChunkSource::fail_after(std::size_t good, DepotError error) {
  fail_after_ = good;
  failure_ = std::move(error);
}

void FaultyChunkSource::fail_prepare(DepotError error) { prepare_failure_ = std::move(error); }

void FaultyChunkSource::close_gate() {
  platform::MutexLock lock(mutex_);
  gate_closed_ = true;
}

void FaultyChunkSource::open_gate() {
  {
    platform::MutexLock lock(mutex_);
    gate_closed_ = false;
  }
  gate_cv_.notify_all();
}

void FaultyChunkSource::wait_for_waiters(std::size_t count) {
  platform::MutexLock lock(mutex_);
  // Woken by the notify_all that each fetch sends when it reaches the closed gate.
  gate_cv_.wait(mutex_, [&]() REQUIRES(mutex_) { return waiting_ >= count; });
}

std::size_t FaultyChunkSource::fetches() const {
  platform::MutexLock lock(mutex_);
  return started_;
}

Status FaultyChunkSource::prepare(std::span<const std::string> hashes) {
  if (prepare_failure_) return std::unexpected(*prepare_failure_);
  return inner_.prepare(hashes);
}

Result<std::vector<std::byte>> FaultyChunkSource::fetch(std::string_view hash, std::uint64_t max_stored_size) {
  {
    platform::MutexLock lock(mutex_);
    ++started_;
    if (gate_closed_) {
      ++waiting_;
      gate_cv_.notify_all();
      gate_cv_.wait(mutex_, [&]() REQUIRES(mutex_) { return !gate_closed_; });
      --waiting_;
    }
    // With fail_after(2), two successful fetches pass and the third sees succeeded_ == 2 and
    // fails; fail_after(0) fails every fetch.
    if (fail_after_ && succeeded_ >= *fail_after_) return std::unexpected(*failure_);
  }
  if (delay_.count() > 0) std::this_thread::sleep_for(delay_);

  auto body = inner_.fetch(hash, max_stored_size);
  // Inner errors pass through untouched and do not use up the allowance.
  if (!body) return body;
  {
    platform::MutexLock lock(mutex_);
    // Another fetch may have used up the allowance while this one ran.
    if (fail_after_ && succeeded_ >= *fail_after_) return std::unexpected(*failure_);
    ++succeeded_;
  }
  if (observer_) observer_(hash);

  if (body_fault_ != BodyFault::None && (fault_only_.empty() || fault_only_.contains(std::string(hash)))) {
    switch (body_fault_) {
      case BodyFault::WrongBytes:
        // Flip bytes past the frame header so the damage reaches the content, not just the magic.
        for (std::size_t i = body->size() / 2; i < body->size(); i += 7) body->at(i) ^= std::byte{0x5a};
        // For a 100-byte body the loop flips indexes 50, 57, ..., 99, and this xor leaves byte 99
        // changed by 0x5b overall; a one-byte body is changed too.
        if (!body->empty()) body->back() ^= std::byte{0x01};
        break;
      case BodyFault::Truncated:
        // Integer halving: a 7-byte body keeps 3 bytes and a 1-byte body becomes empty.
        body->resize(body->size() / 2);
        break;
      case BodyFault::Empty:
        body->clear();
        break;
      case BodyFault::None:
        break;
    }
  }
  return body;
}

}  // namespace velmarix::content::testing
