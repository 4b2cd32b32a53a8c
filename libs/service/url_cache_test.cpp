/*
 * Checks the address cache's batching, deduplication, failure and generation discarding against a
 * fake source that records each batch and can fail or omit hashes.
 */
#include "service/url_cache.hpp"

#include <gtest/gtest.h>

#include <map>

namespace velmarix::service {
namespace {

struct Answer {
  std::map<std::string, std::string> urls;
};

// Answers every batch with an address per hash (except the ones listed as
// missing) and remembers the batches it was asked.
struct FakeUrlSource {
  std::vector<std::vector<std::string>> batches;
  std::vector<std::string> missing;
  bool fail = false;
  content::Result<Answer> operator()(const std::vector<std::string>& hashes) {
    batches.push_back(hashes);
    if (fail) return std::unexpected(content::DepotError::Network{"down"});
    Answer a;
    for (auto& h : hashes) {
      if (std::find(missing.begin(), missing.end(), h) == missing.end()) a.urls[h] = "https://s/" + h;
    }
    return a;
  }
};

std::string h(int i) { return "h" + std::to_string(i); }

TEST(UrlCache, queue_order_fetches_ask_one_batch_per_500_hashes) {
  UrlCache cache;
  for (int i = 1; i <= 1000; ++i) cache.pending.push_back(h(i));
  FakeUrlSource service;
  for (int i = 1; i <= 1000; ++i) {
    auto url = cached_url(cache, h(i), std::ref(service));
    ASSERT_TRUE(url && *url);
    EXPECT_EQ((*url)->url, "https://s/" + h(i));
  }
  // The first miss takes h1 and pops queued h1 through h500, skipping the repeat of h1, so each
  // batch holds 500 and 1000 hashes cost two requests.
  ASSERT_EQ(service.batches.size(), 2u);
  EXPECT_EQ(service.batches[0].front(), h(1));
  EXPECT_EQ(service.batches[0].back(), h(500));
  EXPECT_EQ(service.batches[1].front(), h(501));
  EXPECT_EQ(service.batches[1].size(), 500u);
}

TEST(UrlCache, misses_without_a_queue_ask_for_one_hash_and_hits_ask_nothing) {
  UrlCache cache;
  FakeUrlSource service;
  ASSERT_TRUE(cached_url(cache, h(7), std::ref(service)));
  ASSERT_TRUE(cached_url(cache, h(7), std::ref(service)));
  // The second call hits the cache, so only one single-hash batch is ever asked.
  ASSERT_EQ(service.batches.size(), 1u);
  EXPECT_EQ(service.batches[0], std::vector<std::string>{h(7)});
}

TEST(UrlCache, queued_hashes_already_cached_or_requested_are_dropped_from_the_batch) {
  UrlCache cache;
  cache.urls[h(2)] = "cached";
  cache.pending = {h(1), h(2), h(3), h(1)};
  FakeUrlSource service;
  ASSERT_TRUE(cached_url(cache, h(1), std::ref(service)));
  // The queued h1 is skipped twice as the asked hash and h2 as already cached; all four leave the
  // queue either way.
  EXPECT_EQ(service.batches[0], (std::vector<std::string>{h(1), h(3)}));
  EXPECT_TRUE(cache.pending.empty());
}

TEST(UrlCache, an_answer_without_the_hash_gives_nothing_but_keeps_the_others) {
  UrlCache cache;
  cache.pending = {h(2), h(3)};
  FakeUrlSource service;
  service.missing = {h(1)};
  auto url = cached_url(cache, h(1), std::ref(service));
  ASSERT_TRUE(url);
  EXPECT_FALSE(*url);
  // h2 and h3 came back and stay cached even though h1 got no address.
  EXPECT_EQ(cache.urls.size(), 2u);
}

TEST(UrlCache, a_failed_batch_is_returned_and_its_hashes_leave_the_queue) {
  UrlCache cache;
  cache.pending = {h(2), h(3)};
  FakeUrlSource service;
  service.fail = true;
  auto url = cached_url(cache, h(1), std::ref(service));
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message(), "network error: down");
  // The batch's hashes were popped before the request, so a failed request drops them from the
  // queue.
  EXPECT_TRUE(cache.pending.empty());
}

TEST(UrlCache, a_refusal_discards_its_generation_once) {
  UrlCache cache;
  FakeUrlSource service;
  cache.pending = {h(2)};
  auto first = cached_url(cache, h(1), std::ref(service));
  ASSERT_TRUE(first && *first);
  std::uint64_t old_generation = (*first)->generation;
  forget_url(cache, old_generation);
  EXPECT_TRUE(cache.urls.empty());
  // forget_url moved h1 and h2 back to the queue and raised the generation by one.
  EXPECT_EQ(cache.pending.size(), 2u);
  EXPECT_EQ(cache.generation, old_generation + 1);

  // Another worker refills; a late refusal of the old generation changes nothing.
  ASSERT_TRUE(cached_url(cache, h(1), std::ref(service)));
  // The refill starts with h1 and takes the requeued hashes after it.
  EXPECT_EQ(service.batches.back().front(), h(1));
  // The generation has moved on, so this refusal is stale and the refilled addresses stay.
  forget_url(cache, old_generation);
  EXPECT_FALSE(cache.urls.empty());
}

}  // namespace
}  // namespace velmarix::service
