#include "service/unsaved_renewal.hpp"

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "service/ended_sessions.hpp"
#include "service/latest_renewal.hpp"
#include "service/store_turn.hpp"

namespace velmarix::service {
namespace {

// How long the watch waits for the store's announcement before it looks
// whether its client is still there.
constexpr auto kWatchBeat = std::chrono::seconds(1);
// A save can fail without a lock to wait for (a keyring that refused for
// another reason): tried again after this long without an announcement.
constexpr auto kRetryWithoutChange = std::chrono::seconds(30);

// Waits for the store to change and saves the renewal, until nothing is left
// to save or the client is gone. Holds the client only while it tries: a
// client no one else holds is not kept alive for this.
void watch_unsaved(std::weak_ptr<const ApiClient> weak, std::shared_ptr<TokenStore> store) {
  std::uint64_t seen = store->changes();
  auto tried = std::chrono::steady_clock::now();
  for (;;) {
    const std::uint64_t count = store->await_change(seen, kWatchBeat);
    const bool changed = count != seen;
    seen = count;
    const auto client = weak.lock();
    if (!client) return;
    if (!changed && std::chrono::steady_clock::now() - tried < kRetryWithoutChange) continue;
    tried = std::chrono::steady_clock::now();
    if (save_unsaved_renewal(*client)) return;
  }
}

// Whether the cached renewal is still to be saved over what the store holds
// (`held`): the store holds its spent predecessor, and no one ended the
// session or renewed it since.
bool still_ours(TokenStore& store, const ApiClient::TokenCache& cache, const std::optional<StoredTokens>& held)
    REQUIRES(cache.mutex) {
  if (!held || !cache.spent_in_store || held->refresh_token != *cache.spent_in_store) return false;
  if (!same_session(*held, *cache.tokens)) return false;
  return !session_ended(store, *cache.tokens) && !renewed_since(store, *cache.tokens);
}

}  // namespace

void keep_unsaved_renewal(const ApiClient& client, ApiClient::TokenCache& cache) {
  cache.unsaved = true;
  if (std::exchange(cache.unsaved_watch, true)) return;
  const auto* stored = std::get_if<Credentials::Stored>(&client.credentials().value);
  if (!stored) return;
  std::thread(watch_unsaved, client.weak_from_this(), stored->store).detach();
}

bool save_unsaved_renewal(const ApiClient& client) {
  TokenStore* store = client.store();
  if (!store) return true;
  auto& cache = client.token_cache();
  {
    platform::MutexLock lock(cache.mutex);
    if (!cache.unsaved) {
      cache.unsaved_watch = false;
      return true;
    }
  }
  // Another process's save under the lock takes moments; one that holds it
  // longer is waited for at the next try.
  const StoreTurn saving = take_save_lock(*store, std::chrono::milliseconds(0));
  if (!saving) return false;
  platform::MutexLock lock(cache.mutex);
  if (!cache.unsaved || !cache.tokens) {
    cache.unsaved = false;
    cache.unsaved_watch = false;
    return true;
  }
  auto looked = store->look(AskUser::no);
  if (!looked || looked->locked) return false;
  if (still_ours(*store, cache, looked->tokens)) {
    if (auto saved = store->save(*cache.tokens, AskUser::no); !saved) return false;
    cache.spent_in_store.reset();
  }
  cache.unsaved = false;
  cache.unsaved_watch = false;
  return true;
}

}  // namespace velmarix::service
