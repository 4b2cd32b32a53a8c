/*
 * Lets callers waiting on the owner's mutex take a failure another request met, and discards a
 * refused generation's addresses.
 */
#include "service/url_cache.hpp"

namespace velmarix::service {

std::optional<content::DepotError> ask_failed_meanwhile(const UrlCache& cache, const std::string& hash,
                                                        std::uint64_t asks_before) {
  if (cache.asks_ended.load() == asks_before || !cache.last_failure || cache.urls.contains(hash)) return std::nullopt;
  return cache.last_failure;
}

void forget_url(UrlCache& cache, std::uint64_t generation) {
  if (generation != cache.generation) return;
  ++cache.generation;
  // Requeued, so the next miss asks for them again in a batch.
  for (auto& entry : cache.urls) cache.pending.push_back(entry.first);
  cache.urls.clear();
}

}  // namespace velmarix::service
