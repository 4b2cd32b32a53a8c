#include "service/testing/memory_token_store.hpp"

namespace velmarix::service::testing {

content::Result<std::optional<StoredTokens>> MemoryTokenStore::load() {
  platform::MutexLock lock(mutex_);
  ++calls_.load;
  if (load_error_) return std::unexpected(*load_error_);
  return tokens_;
}

content::Status MemoryTokenStore::save(const StoredTokens& tokens) {
  platform::MutexLock lock(mutex_);
  ++calls_.save;
  if (save_error_) return std::unexpected(*save_error_);
  tokens_ = tokens;
  return {};
}

content::Status MemoryTokenStore::clear() {
  platform::MutexLock lock(mutex_);
  ++calls_.clear;
  if (clear_error_) return std::unexpected(*clear_error_);
  tokens_.reset();
  return {};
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

}  // namespace velmarix::service::testing
