#include "local-service/manifest_answers.hpp"

#include <exception>
#include <optional>
#include <utility>

namespace velmarix::local_service {

std::expected<ManifestAnswers::Answer, ManifestAnswers::Failure> ManifestAnswers::answer(
    const std::string& key, const std::function<Made()>& make, ConnectionHandle sender) {
  std::promise<Outcome> promise;
  {
    platform::MutexLock lock(mutex_);
    if (auto kept = kept_.find(key); kept != kept_.end()) {
      kept->second.used = ++uses_;
      return kept->second.answer;
    }
    if (auto making = making_.find(key); making != making_.end()) {
      std::shared_future<Outcome> pending = making->second;
      lock.unlock();
      return sent_from(pending.get(), std::move(sender));
    }
    making_.emplace(key, promise.get_future().share());
  }
  // Whatever happens to `make`, those waiting get an outcome and the next
  // request makes the answer anew.
  std::shared_ptr<Held> held;
  Outcome outcome = [&]() -> Outcome {
    auto slot = slots_.take(wait_);
    if (!slot) return std::unexpected(Failure{true, "no slot came free for making the answer"});
    try {
      auto made = make();
      if (!made) return std::unexpected(Failure{false, made.error()});
      held = std::make_shared<Held>(Held{std::move(slot), std::move(*made)});
      return held;
    } catch (const std::exception& e) {
      return std::unexpected(Failure{false, std::string("making the answer failed: ") + e.what()});
    }
  }();
  bool kept = false;
  {
    platform::MutexLock lock(mutex_);
    making_.erase(key);
    if (outcome) kept = keep(key, Answer(held, &held->text));
  }
  // The budget counts a kept answer until it is dropped, and it is dropped
  // only once no request holds it: its slot may serve the next making. One
  // not kept holds its slot until every request that holds it has sent it.
  // Those waiting read the slot only once the outcome is set.
  if (kept) held->slot.reset();
  promise.set_value(outcome);
  return sent_from(outcome, std::move(sender));
}

std::expected<ManifestAnswers::Answer, ManifestAnswers::Failure> ManifestAnswers::sent_from(const Outcome& outcome,
                                                                                            ConnectionHandle sender) {
  if (!outcome) return std::unexpected(outcome.error());
  const std::shared_ptr<Held>& held = *outcome;
  if (!held->slot) return Answer(held, &held->text);
  // The request stops counting as a sender before the answer lets go of
  // the slot.
  struct Sent {
    std::shared_ptr<Held> held;
    LargeBodies::Sending sending;
  };
  auto sent = std::make_shared<Sent>(Sent{held, held->slot->sent_on(std::move(sender))});
  return Answer(sent, &held->text);
}

bool ManifestAnswers::keep(const std::string& key, const Answer& answer) {
  if (answer->size() > budget_) return false;
  if (auto same = kept_.find(key); same != kept_.end()) {
    kept_bytes_ -= same->second.answer->size();
    kept_.erase(same);
  }
  // Only answers no request holds (the map's own copy is the only one)
  // make room: dropping one still being sent would free nothing.
  const auto unheld = [](const auto& entry) { return entry.second.answer.use_count() == 1; };
  std::size_t room = budget_ - kept_bytes_;
  for (const auto& entry : kept_) {
    if (unheld(entry)) room += entry.second.answer->size();
  }
  if (room < answer->size()) return false;
  while (kept_bytes_ + answer->size() > budget_) {
    auto oldest = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (unheld(*it) && (oldest == kept_.end() || it->second.used < oldest->second.used)) oldest = it;
    }
    kept_bytes_ -= oldest->second.answer->size();
    kept_.erase(oldest);
  }
  kept_bytes_ += answer->size();
  kept_[key] = Kept{answer, ++uses_};
  return true;
}

}  // namespace velmarix::local_service
