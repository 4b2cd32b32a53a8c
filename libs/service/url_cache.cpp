#include "service/url_cache.hpp"

namespace velmarix::service {

void forget_url(UrlCache& cache, std::uint64_t generation) {
  if (generation != cache.generation) return;
  ++cache.generation;
  for (auto& entry : cache.urls) cache.pending.push_back(entry.first);
  cache.urls.clear();
}

}  // namespace velmarix::service
