#pragma once
// LargeBodies: how many large bodies the service holds in memory at once (a
// chunk read back to be checked against its hash, a declaration parsed, a
// manifest answer being made, or being sent where no budget counts it), so
// that many at once wait for each other instead of each taking its share of
// memory. Bodies that only pass through to a file take no slot.
//
// Thread-safety: any thread may take a slot; a Slot belongs to whoever holds
// it (the thread that took it, or an answer being sent) and gives it back
// when it ends.

#include <chrono>
#include <cstddef>
#include <optional>
#include <semaphore>
#include <utility>

namespace velmarix::local_service {

// How long a large body waits for a slot before its request is answered
// busy: a slot frees when another large body has been checked or made, which
// takes well under a second, so waiting longer means the service is swamped.
inline constexpr std::chrono::seconds kLargeBodyWait{30};

class LargeBodies {
 public:
  explicit LargeBodies(std::ptrdiff_t slots) : free_(slots) {}

  class Slot {
   public:
    explicit Slot(std::counting_semaphore<>& free) : free_(&free) {}
    Slot(Slot&& other) noexcept : free_(std::exchange(other.free_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
      if (free_) free_->release();
    }

   private:
    std::counting_semaphore<>* free_;
  };

  // A slot, or none when none came free within `wait`.
  std::optional<Slot> take(std::chrono::milliseconds wait) {
    if (!free_.try_acquire_for(wait)) return std::nullopt;
    return std::optional<Slot>(std::in_place, free_);
  }

 private:
  std::counting_semaphore<> free_;
};

}  // namespace velmarix::local_service
