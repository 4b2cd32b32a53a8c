#pragma once
// TokenStore: where the tokens live between runs. The client's store is the
// credential vault (VaultTokenStore); tests use an in-memory one. Shared by
// reference count; called from any thread, at most one call at a time for a
// given ApiClient while its token cache is locked.

#include <optional>

#include "service/account.hpp"
#include "content/error.hpp"

namespace velmarix::service {

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // None when nothing is stored.
  virtual content::Result<std::optional<StoredTokens>> load() = 0;
  // Replaces what was kept.
  virtual content::Status save(const StoredTokens& tokens) = 0;
  // Forgets the kept tokens; nothing to forget is success.
  virtual content::Status clear() = 0;
};

}  // namespace velmarix::service
