#pragma once
// UrlCache: the signed storage addresses of the chunks one transfer needs,
// asked for in batches. Shared by the remote chunk source (download addresses)
// and the remote publish sink (upload addresses).
//
// Not synchronized itself: its owner keeps it under one mutex and holds that
// mutex for every call here, including the address request made inside
// cached_url, so at most one address request per owner is in flight. The
// storage transfer that uses an address runs after the mutex is released.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "content/error.hpp"

namespace velmarix::service {

struct UrlCache {
  std::deque<std::string> pending;                    // still to ask for, in expected request order
  std::unordered_map<std::string, std::string> urls;  // chunk hash -> signed address
  std::uint64_t generation = 0;                       // raised each time the addresses are discarded
  // Address requests ended so far. Also read without the owner's mutex, by a
  // caller about to wait for it (see ask_failed_meanwhile).
  std::atomic<std::uint64_t> asks_ended{0};
  // The error of the last address request, when it failed.
  std::optional<content::DepotError> last_failure;
};

inline constexpr std::size_t kUrlBatchLimit = 500;

struct CachedUrl {
  std::string url;
  std::uint64_t generation = 0;
};

// The address of `hash`, asking `ask_batch` (a callable taking the list of
// hashes and returning Result<T> where T has a `urls` map) for a batch that
// starts with `hash` followed by queued hashes not yet cached. Nothing when
// the answer names no address for `hash`.
template <class AskBatch>
content::Result<std::optional<CachedUrl>> cached_url(UrlCache& cache, const std::string& hash, AskBatch&& ask_batch) {
  if (auto it = cache.urls.find(hash); it != cache.urls.end()) {
    return CachedUrl{it->second, cache.generation};
  }
  std::vector<std::string> batch{hash};
  while (batch.size() < kUrlBatchLimit && !cache.pending.empty()) {
    std::string next = std::move(cache.pending.front());
    cache.pending.pop_front();
    if (next == hash || cache.urls.contains(next)) continue;
    batch.push_back(std::move(next));
  }
  auto answer = ask_batch(batch);
  cache.asks_ended.fetch_add(1);
  if (!answer) {
    cache.last_failure = answer.error();
    return std::unexpected(std::move(answer.error()));
  }
  cache.last_failure.reset();
  for (auto& [h, url] : answer->urls) cache.urls.insert_or_assign(h, url);
  if (auto it = cache.urls.find(hash); it != cache.urls.end()) {
    return CachedUrl{it->second, cache.generation};
  }
  return std::optional<CachedUrl>{};
}

// The failure of an address request that ended after `asks_before` (the
// count of `asks_ended` taken before the caller waited for the owner's
// mutex), when that last request failed and `hash` has no address. Workers
// queued behind a request to a service that does not answer take its failure
// instead of each waiting the whole time out again.
std::optional<content::DepotError> ask_failed_meanwhile(const UrlCache& cache, const std::string& hash,
                                                        std::uint64_t asks_before);

// Discards every cached address when `generation` is still current: the
// storage refused one address of that generation, so the rest are suspect
// too. A refusal of an older generation finds the cache already refreshed.
void forget_url(UrlCache& cache, std::uint64_t generation);

}  // namespace velmarix::service
