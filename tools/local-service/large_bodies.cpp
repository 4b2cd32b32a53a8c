#include "local-service/large_bodies.hpp"

#include <algorithm>
#include <vector>

namespace velmarix::local_service {
namespace {

using Clock = std::chrono::steady_clock;

// How often a body waiting for a slot looks again for one to free: senders
// stall while it waits, and the one it ended may have been reading after all.
constexpr std::chrono::milliseconds kLookAgain{250};

}  // namespace

LargeBodies::Sending::~Sending() {
  if (!bodies_) return;
  platform::MutexLock lock(bodies_->mutex_);
  auto slot = bodies_->senders_.find(slot_);
  if (slot == bodies_->senders_.end()) return;
  slot->second.erase(sender_);
  if (slot->second.empty()) bodies_->senders_.erase(slot);
}

LargeBodies::Slot::~Slot() {
  if (!bodies_) return;
  {
    platform::MutexLock lock(bodies_->mutex_);
    bodies_->senders_.erase(id_);
  }
  bodies_->free_.release();
}

LargeBodies::Sending LargeBodies::Slot::sent_on(ConnectionHandle connection) {
  platform::MutexLock lock(bodies_->mutex_);
  const std::uint64_t sender = ++bodies_->next_id_;
  bodies_->senders_[id_].emplace(sender, std::move(connection));
  return Sending(*bodies_, id_, sender);
}

LargeBodies::Slot LargeBodies::slot() {
  platform::MutexLock lock(mutex_);
  return Slot(*this, ++next_id_);
}

std::optional<LargeBodies::Slot> LargeBodies::take(std::chrono::milliseconds wait) {
  if (free_.try_acquire()) return slot();
  const auto until = Clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    free_stalled_slot();
    if (free_.try_acquire_for(std::min(left, kLookAgain))) return slot();
  }
}

void LargeBodies::free_stalled_slot() {
  // Copied out: a connection asked may end on this thread as its handle lets
  // go of it, and its answer's Sending take the lock.
  std::vector<std::vector<ConnectionHandle>> slots;
  {
    platform::MutexLock lock(mutex_);
    for (const auto& [id, senders] : senders_) {
      auto& handles = slots.emplace_back();
      for (const auto& [sender, connection] : senders) handles.push_back(connection);
    }
  }
  const auto now = Clock::now();
  const std::vector<ConnectionHandle>* stalest = nullptr;
  Clock::time_point stalest_progress;
  for (const auto& handles : slots) {
    Clock::time_point last = Clock::time_point::min();
    bool stalled = true;
    for (const auto& connection : handles) {
      const auto since = connection.sending_since();
      if (!since || now - *since < stalled_) {
        stalled = false;
        break;
      }
      last = std::max(last, *since);
    }
    if (stalled && (!stalest || last < stalest_progress)) {
      stalest = &handles;
      stalest_progress = last;
    }
  }
  if (!stalest) return;
  for (const auto& connection : *stalest) connection.cut_if_stalled(stalled_);
}

}  // namespace velmarix::local_service
