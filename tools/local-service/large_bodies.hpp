#pragma once
// LargeBodies: how many large bodies the service holds in memory at once (a
// chunk read back to be checked against its hash, a declaration parsed, a
// manifest answer being made, or being sent where no budget counts it), so
// that many at once wait for each other instead of each taking its share of
// memory. Bodies that only pass through to a file take no slot.
//
// A slot held by an answer being sent is held for as long as its clients
// take to read it: one that asks and never reads would keep it until the
// answer's own deadline, then ask again, and a few such clients would keep
// every other large body waiting and then refused. So whoever holds such a
// slot names the connections sending from it (sent_on), and a body that
// finds no slot free frees one whose every sender has taken in nothing for
// `stalled`, by ending them (the stalest slot first, one at a time): a client
// that reads keeps its slot, one that takes nothing makes room for the
// newcomer however early it came. A slot held by work in progress (a check,
// a making, a route that has not begun sending) is never freed that way.
//
// Thread-safety: any thread may take a slot; a Slot belongs to whoever holds
// it (the thread that took it, or an answer being sent) and gives it back
// when it ends; a Sending may end on any thread. The senders are kept under
// `mutex_`, which is let go before any connection is asked or ended (a
// connection that ends may end a Sending, which takes it).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <semaphore>
#include <utility>

#include "local-service/connection_handle.hpp"
#include "platform/mutex.hpp"

namespace velmarix::local_service {

// How long a large body waits for a slot before its request is answered
// busy: a slot frees when another large body has been checked or made, which
// takes well under a second, so waiting longer means the service is swamped.
inline constexpr std::chrono::seconds kLargeBodyWait{30};
// How long a connection sending from a slot may take in nothing before the
// slot may be freed for another body by ending it. A reader's side takes in
// more every few hundred milliseconds even at a slow link's rate (its kernel
// acknowledges what fits its buffer as the client reads), so one that took
// nothing this long has stopped reading.
inline constexpr std::chrono::seconds kStalledSender{2};

class LargeBodies {
 public:
  explicit LargeBodies(std::ptrdiff_t slots, std::chrono::milliseconds stalled = kStalledSender)
      : free_(slots), stalled_(stalled) {}
  LargeBodies(const LargeBodies&) = delete;
  LargeBodies& operator=(const LargeBodies&) = delete;

  // While it lives, a connection counts as sending an answer held in a slot.
  class Sending {
   public:
    Sending(Sending&& other) noexcept
        : bodies_(std::exchange(other.bodies_, nullptr)), slot_(other.slot_), sender_(other.sender_) {}
    Sending& operator=(Sending&&) = delete;
    Sending(const Sending&) = delete;
    Sending& operator=(const Sending&) = delete;
    ~Sending();

   private:
    friend class LargeBodies;
    Sending(LargeBodies& bodies, std::uint64_t slot, std::uint64_t sender)
        : bodies_(&bodies), slot_(slot), sender_(sender) {}
    LargeBodies* bodies_;
    std::uint64_t slot_;
    std::uint64_t sender_;
  };

  class Slot {
   public:
    Slot(Slot&& other) noexcept : bodies_(std::exchange(other.bodies_, nullptr)), id_(other.id_) {}
    Slot& operator=(Slot&&) = delete;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();

    // Counts `connection` among those sending an answer held in this slot
    // until the Sending ends (before the answer's hold on the slot does). An
    // empty handle counts as a sender that never stalls.
    Sending sent_on(ConnectionHandle connection);

   private:
    friend class LargeBodies;
    Slot(LargeBodies& bodies, std::uint64_t id) : bodies_(&bodies), id_(id) {}
    LargeBodies* bodies_;
    std::uint64_t id_;
  };

  // A slot, or none when none came free within `wait`.
  std::optional<Slot> take(std::chrono::milliseconds wait) EXCLUDES(mutex_);

 private:
  Slot slot() EXCLUDES(mutex_);
  // Ends the senders of the slot whose senders have all stalled and whose
  // last progress is oldest, if there is one.
  void free_stalled_slot() EXCLUDES(mutex_);

  std::counting_semaphore<> free_;
  const std::chrono::milliseconds stalled_;
  platform::Mutex mutex_;
  std::uint64_t next_id_ GUARDED_BY(mutex_) = 0;
  // The senders of each slot that has any, by slot and by sender.
  std::map<std::uint64_t, std::map<std::uint64_t, ConnectionHandle>> senders_ GUARDED_BY(mutex_);
};

}  // namespace velmarix::local_service
