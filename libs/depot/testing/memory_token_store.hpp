#pragma once
// MemoryTokenStore: a TokenStore held in memory, for tests. It counts its
// calls and can be told to fail each operation, to show what the token logic
// does when the vault misbehaves. Thread-safe: `mutex_` guards every field.

#include <mutex>
#include <optional>

#include "depot/token_store.hpp"

namespace velmarix::depot::testing {

class MemoryTokenStore final : public TokenStore {
 public:
  MemoryTokenStore() = default;
  explicit MemoryTokenStore(StoredTokens tokens) : tokens_(std::move(tokens)) {}

  Result<std::optional<StoredTokens>> load() override;
  Status save(const StoredTokens& tokens) override;
  Status clear() override;

  // What the store holds now.
  std::optional<StoredTokens> held() const;
  void fail_load(std::optional<DepotError> error);
  void fail_save(std::optional<DepotError> error);
  void fail_clear(std::optional<DepotError> error);

  struct Calls {
    int load = 0;
    int save = 0;
    int clear = 0;
  };
  Calls calls() const;

 private:
  mutable std::mutex mutex_;
  std::optional<StoredTokens> tokens_;
  std::optional<DepotError> load_error_, save_error_, clear_error_;
  Calls calls_;
};

}  // namespace velmarix::depot::testing
