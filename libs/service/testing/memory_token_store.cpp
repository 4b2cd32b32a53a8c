/*
 * Implements the in-memory TokenStore for tests, with one mutex taken by every method so that test
 * threads and the client's refresh threads can share it. load, save and clear each count the call,
 * and also count it as asking when AskUser::yes is passed, before any injected failure is
 * returned, so a failed call is still counted. A failure set through a fail_ method stays in force
 * until it is set again with nullopt. A failing save or clear leaves the held tokens as they were.
 */
#include "service/testing/memory_token_store.hpp"

namespace velmarix::service::testing {

content::Result<std::optional<StoredTokens>> MemoryTokenStore::load(AskUser ask) {
  platform::MutexLock lock(mutex_);
  ++calls_.load;
  if (ask == AskUser::yes) ++calls_.asking;
  if (load_error_) return std::unexpected(*load_error_);
  // No tokens held is success with an empty optional, not an error.
  return tokens_;
}

content::Status MemoryTokenStore::save(const StoredTokens& tokens, AskUser ask) {
  platform::MutexLock lock(mutex_);
  ++calls_.save;
  if (ask == AskUser::yes) ++calls_.asking;
  if (save_error_) return std::unexpected(*save_error_);
  tokens_ = tokens;
  return {};
}

content::Status MemoryTokenStore::clear(AskUser ask) {
  platform::MutexLock lock(mutex_);
  ++calls_.clear;
  if (ask == AskUser::yes) ++calls_.asking;
  if (clear_error_) return std::unexpected(*clear_error_);
  // Clearing a store that holds nothing still succeeds, as TokenStore::clear requires.
  tokens_.reset();
  return {};
}

content::Status MemoryTokenStore::reachable() {
  platform::MutexLock lock(mutex_);
  // reachable counts nothing in calls_, unlike load, save and clear.
  if (reach_error_) return std::unexpected(*reach_error_);
  return {};
}

void MemoryTokenStore::fail_reach(std::optional<content::DepotError> error) {
  platform::MutexLock lock(mutex_);
  reach_error_ = std::move(error);
}

std::optional<StoredTokens> MemoryTokenStore::held() const {
  platform::MutexLock lock(mutex_);
  return tokens_;
}

void MemoryTokenStore::fail_load(std::optional<content::DepotError> error) {
  platform::MutexLock lock(mutex_);
  load_error_ = std::move(error);
}

void MemoryTokenStore::fail_save(std::optional<content::DepotError> error) {
  platform::MutexLock lock(mutex_);
  save_error_ = std::move(error);
}

void MemoryTokenStore::fail_clear(std::optional<content::DepotError> error) {
  platform::MutexLock lock(mutex_);
  clear_error_ = std::move(error);
}

MemoryTokenStore::Calls MemoryTokenStore::calls() const {
  platform::MutexLock lock(mutex_);
  return calls_;
}

void MemoryTokenStore::set_lock_file(std::filesystem::path path) {
  platform::MutexLock lock(mutex_);
  lock_file_ = std::move(path);
}

// Never fails here: nullopt until set_lock_file has been called.
content::Result<std::optional<std::filesystem::path>> MemoryTokenStore::lock_file() const {
  platform::MutexLock lock(mutex_);
  return lock_file_;
}

}  // namespace velmarix::service::testing
