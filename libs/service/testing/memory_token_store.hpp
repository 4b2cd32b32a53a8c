#pragma once
// MemoryTokenStore: a TokenStore held in memory, for tests. It counts its
// calls and can be told to fail each operation, to show what the token logic
// does when the vault misbehaves. Thread-safe: `mutex_` guards every field
// (GUARDED_BY).

#include <optional>

#include "platform/mutex.hpp"
#include "service/token_store.hpp"

namespace velmarix::service::testing {

class MemoryTokenStore final : public TokenStore {
 public:
  MemoryTokenStore() = default;
  explicit MemoryTokenStore(StoredTokens tokens) : tokens_(std::move(tokens)) {}

  content::Result<std::optional<StoredTokens>> load(AskUser ask) override;
  content::Status save(const StoredTokens& tokens, AskUser ask) override;
  content::Status clear(AskUser ask) override;
  content::Status reachable() override;

  // What the store holds now.
  std::optional<StoredTokens> held() const;
  // Shares the store across processes (or several token caches of one) through
  // a lock file, as the vault store does.
  void set_lock_file(std::filesystem::path path);
  content::Result<std::optional<std::filesystem::path>> lock_file() const override;
  void fail_load(std::optional<content::DepotError> error);
  void fail_save(std::optional<content::DepotError> error);
  void fail_clear(std::optional<content::DepotError> error);
  // What reachable answers: as where no keyring runs.
  void fail_reach(std::optional<content::DepotError> error);

  struct Calls {
    int load = 0;
    int save = 0;
    int clear = 0;
    // Those of them that might ask the user (AskUser::yes).
    int asking = 0;
  };
  Calls calls() const;

 private:
  mutable platform::Mutex mutex_;
  std::optional<StoredTokens> tokens_ GUARDED_BY(mutex_);
  std::optional<content::DepotError> load_error_ GUARDED_BY(mutex_), save_error_ GUARDED_BY(mutex_),
      clear_error_ GUARDED_BY(mutex_), reach_error_ GUARDED_BY(mutex_);
  Calls calls_ GUARDED_BY(mutex_);
  std::optional<std::filesystem::path> lock_file_ GUARDED_BY(mutex_);
};

}  // namespace velmarix::service::testing
