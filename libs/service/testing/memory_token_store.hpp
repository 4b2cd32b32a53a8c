#pragma once
// MemoryTokenStore: a TokenStore held in memory, for tests. It counts its
// calls and can be told to fail each operation, to show what the token logic
// does when the vault misbehaves. Thread-safe: `mutex_` guards every field.

#include <mutex>
#include <optional>

#include "service/token_store.hpp"

namespace velmarix::service::testing {

class MemoryTokenStore final : public TokenStore {
 public:
  MemoryTokenStore() = default;
  explicit MemoryTokenStore(StoredTokens tokens) : tokens_(std::move(tokens)) {}

  content::Result<std::optional<StoredTokens>> load() override;
  content::Status save(const StoredTokens& tokens) override;
  content::Status clear() override;

  // What the store holds now.
  std::optional<StoredTokens> held() const;
  void fail_load(std::optional<content::DepotError> error);
  void fail_save(std::optional<content::DepotError> error);
  void fail_clear(std::optional<content::DepotError> error);

  struct Calls {
    int load = 0;
    int save = 0;
    int clear = 0;
  };
  Calls calls() const;

 private:
  mutable std::mutex mutex_;
  std::optional<StoredTokens> tokens_;
  std::optional<content::DepotError> load_error_, save_error_, clear_error_;
  Calls calls_;
};

}  // namespace velmarix::service::testing
