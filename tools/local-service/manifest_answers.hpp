#pragma once
// ManifestAnswers: the answers to a build's manifest request, kept once made.
// A ready build's manifest and signature never change, yet its answer (the
// manifest escaped into JSON, up to tens of MiB) was read, escaped and held
// again for every player who asked: a hundred players installing one large
// build at once took as many copies of memory, and the processor every other
// request waited for. Requests share a kept answer instead of copying it, and
// those that ask at once for an answer not yet made wait for one making.
// Making one holds the stored text and its escaped copy at once, a few times
// the manifest: it takes a slot of LargeBodies, so that many different
// answers asked at once are made a few at a time. An answer is held by the
// requests that send it for as long as their clients take to read it, so
// every answer held is counted somewhere: a kept one in the budget, where
// it stays while any request holds it, and one that could not be kept (too
// large, or the budget full of answers being sent) in the slot it was made
// in, until its last request sent it. Answers held at once take at most the
// budget and a slot's worth each. Each request that sends one held in a slot
// names its connection among the slot's senders, so that a client that asks
// and never reads gives the slot up to a body that needs it (see
// large_bodies.hpp).
//
// Thread-safety: any thread may call answer(); `make` runs on the calling
// thread without the lock, so a slow one holds up only those waiting for the
// same answer or for a slot.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "local-service/connection_handle.hpp"
#include "local-service/large_bodies.hpp"
#include "platform/mutex.hpp"

namespace velmarix::local_service {

class ManifestAnswers {
 public:
  using Answer = std::shared_ptr<const std::string>;
  using Made = std::expected<std::string, std::string>;
  // Why there is no answer: no slot came free within the wait (`busy`: the
  // request may be sent again), or making it failed.
  struct Failure {
    bool busy = false;
    std::string message;
  };

  // Keeps answers of at most `budget` bytes in all, dropping the one used
  // longest ago that no request holds to make room; an answer for which
  // there is no such room is not kept.
  // A making waits up to `wait` for a slot of `slots`.
  ManifestAnswers(std::size_t budget, LargeBodies& slots, std::chrono::milliseconds wait)
      : budget_(budget), slots_(slots), wait_(wait) {}

  // The answer kept under `key`, or the one `make` gives in a slot. A
  // failure goes to everyone waiting for that making, and nothing is kept.
  // `sender`: the connection that will send the answer (an empty handle's
  // never gives the slot up).
  std::expected<Answer, Failure> answer(const std::string& key, const std::function<Made()>& make,
                                        ConnectionHandle sender = {});

 private:
  // An answer made, with the slot it was made in while no budget counts it.
  struct Held {
    std::optional<LargeBodies::Slot> slot;
    std::string text;
  };
  using Outcome = std::expected<std::shared_ptr<Held>, Failure>;
  // The answer one request sends, counted among its slot's senders while
  // the request holds it.
  static std::expected<Answer, Failure> sent_from(const Outcome& outcome, ConnectionHandle sender);
  struct Kept {
    Answer answer;
    std::uint64_t used = 0;
  };
  // Whether the answer was kept.
  bool keep(const std::string& key, const Answer& answer) REQUIRES(mutex_);

  const std::size_t budget_;
  LargeBodies& slots_;
  const std::chrono::milliseconds wait_;
  platform::Mutex mutex_;
  std::map<std::string, Kept> kept_ GUARDED_BY(mutex_);
  std::size_t kept_bytes_ GUARDED_BY(mutex_) = 0;
  std::uint64_t uses_ GUARDED_BY(mutex_) = 0;
  std::map<std::string, std::shared_future<Outcome>> making_ GUARDED_BY(mutex_);
};

}  // namespace velmarix::local_service
