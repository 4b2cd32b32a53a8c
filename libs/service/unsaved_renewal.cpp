#include "service/unsaved_renewal.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

#include "base/blake3.hpp"
#include "platform/file_lock.hpp"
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
  // The first try comes at the first beat: a renewal taken from the state
  // folder waits only for a save lock another process held for a moment.
  std::optional<std::chrono::steady_clock::time_point> tried;
  for (;;) {
    const std::uint64_t count = store->await_change(seen, kWatchBeat);
    const bool changed = count != seen;
    seen = count;
    const auto client = weak.lock();
    if (!client) return;
    if (!changed && tried && std::chrono::steady_clock::now() - *tried < kRetryWithoutChange) continue;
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

// The lock a process holds while a renewal of the session of `tokens` lives
// in it alone; none for a store no other process shares.
std::optional<std::filesystem::path> holder_file(const TokenStore& store, const StoredTokens& tokens) {
  auto lock = store.lock_file();
  if (!lock || !*lock) return std::nullopt;
  std::filesystem::path path = **lock;
  path.replace_extension(".holds-" + base::blake3_hex("holder:" + session_name(tokens)).substr(0, 16));
  return path;
}

}  // namespace

void keep_unsaved_renewal(const ApiClient& client, ApiClient::TokenCache& cache) {
  cache.unsaved = true;
  // Taken again for the session now cached. The turn is held, under which
  // alone others ask whether the lock is held: letting go first is unseen.
  cache.unsaved_hold.reset();
  if (auto path = holder_file(*client.store(), *cache.tokens)) {
    auto held = platform::FileLock::acquire(*path, std::chrono::milliseconds(0));
    if (held) cache.unsaved_hold = std::move(*held);
  }
  if (std::exchange(cache.unsaved_watch, true)) return;
  const auto* stored = std::get_if<Credentials::Stored>(&client.credentials().value);
  if (!stored) return;
  std::thread(watch_unsaved, client.weak_from_this(), stored->store).detach();
}

void drop_unsaved_renewal(ApiClient::TokenCache& cache) {
  cache.unsaved = false;
  cache.unsaved_hold.reset();
}

bool renewal_lost(TokenStore& store, const StoredTokens& held) {
  auto path = holder_file(store, held);
  if (!path) return false;
  const auto holder = platform::FileLock::acquire(*path, std::chrono::milliseconds(0));
  if (!holder) return false;
  // A holder lets go after its save, which it makes under the save lock:
  // with the lock free, the store shows that save.
  const StoreTurn saving = take_save_lock(store, std::chrono::milliseconds(0));
  if (!saving) return false;
  auto looked = store.look(AskUser::no);
  if (!looked || looked->locked || !looked->tokens) return false;
  if (looked->tokens->refresh_token != held.refresh_token) return false;
  return renewed_since(store, held);
}

bool save_unsaved_renewal_within(const ApiClient& client, std::chrono::milliseconds limit) {
  TokenStore* store = client.store();
  if (!store) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::uint64_t seen = store->changes();
  for (;;) {
    if (save_unsaved_renewal(client)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // The save lock may be another process's for a moment: a try at least
    // every 100 ms, at once after an announcement.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    seen = store->await_change(seen, std::min(left, std::chrono::milliseconds(100)));
  }
}

bool save_unsaved_renewal(const ApiClient& client) {
  TokenStore* store = client.store();
  if (!store) return true;
  auto& cache = client.token_cache();
  {
    platform::MutexLock lock(cache.mutex);
    if (!cache.unsaved) {
      cache.unsaved_watch = false;
      drop_unsaved_renewal(cache);
      return true;
    }
  }
  // Another process's save under the lock takes moments; one that holds it
  // longer is waited for at the next try.
  const StoreTurn saving = take_save_lock(*store, std::chrono::milliseconds(0));
  if (!saving) return false;
  platform::MutexLock lock(cache.mutex);
  if (!cache.unsaved || !cache.tokens) {
    drop_unsaved_renewal(cache);
    cache.unsaved_watch = false;
    return true;
  }
  auto looked = store->look(AskUser::no);
  if (!looked || looked->locked) return false;
  // The store gives this renewal itself when it opened the one set aside,
  // which it could not save over its predecessor while this save lock was
  // held: saved here.
  const bool set_aside = looked->tokens && looked->tokens->refresh_token == cache.tokens->refresh_token;
  if (set_aside || still_ours(*store, cache, looked->tokens)) {
    if (auto saved = store->save(*cache.tokens, AskUser::no); !saved) return false;
    cache.spent_in_store.reset();
  }
  drop_unsaved_renewal(cache);
  cache.unsaved_watch = false;
  return true;
}

}  // namespace velmarix::service
