#include "local-service/manifest_answers.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace velmarix::local_service {

std::expected<ManifestAnswers::Answer, ManifestAnswers::Failure> ManifestAnswers::answer(
    const std::string& key, const std::function<Made()>& make) {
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
      return pending.get();
    }
    making_.emplace(key, promise.get_future().share());
  }
  // Whatever happens to `make`, those waiting get an outcome and the next
  // request makes the answer anew.
  Outcome outcome = [&]() -> Outcome {
    auto slot = slots_.take(wait_);
    if (!slot) return std::unexpected(Failure{true, "no slot came free for making the answer"});
    try {
      auto made = make();
      if (!made) return std::unexpected(Failure{false, made.error()});
      return std::make_shared<const std::string>(std::move(*made));
    } catch (const std::exception& e) {
      return std::unexpected(Failure{false, std::string("making the answer failed: ") + e.what()});
    }
  }();
  {
    platform::MutexLock lock(mutex_);
    making_.erase(key);
    if (outcome) keep(key, *outcome);
  }
  promise.set_value(outcome);
  return outcome;
}

void ManifestAnswers::keep(const std::string& key, const Answer& answer) {
  if (answer->size() > budget_) return;
  if (auto same = kept_.find(key); same != kept_.end()) {
    kept_bytes_ -= same->second.answer->size();
    kept_.erase(same);
  }
  while (kept_bytes_ + answer->size() > budget_) {
    auto oldest = std::min_element(kept_.begin(), kept_.end(),
                                   [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    kept_bytes_ -= oldest->second.answer->size();
    kept_.erase(oldest);
  }
  kept_bytes_ += answer->size();
  kept_[key] = Kept{answer, ++uses_};
}

}  // namespace velmarix::local_service
