#pragma once
// VaultTokenStore: the client's TokenStore, in the system's credential vault.
// One entry per client and API base address (service name "Velmarix", user
// name "{client}@{base}" without the base's trailing "/"), whose secret is
// the StoredTokens record as compact JSON. The store caches nothing and
// takes no lock: the ApiClient's token cache is the only copy in memory and
// its lock serialises the calls. Any thread may call it.

#include <optional>
#include <string>
#include <string_view>

#include "service/token_store.hpp"

namespace velmarix::service {

class VaultTokenStore final : public TokenStore {
 public:
  // The secret's limit, in UTF-16 code units, that the Windows vault sets;
  // kept on every platform so tokens that work on one work on all.
  static constexpr std::size_t kMaxSecretUnits = 1280;

  // No vault access happens here.
  VaultTokenStore(std::string_view client_name, std::string_view api_base);

  const std::string& user() const { return user_; }

  // A missing entry, or a secret that is not StoredTokens, is no tokens.
  content::Result<std::optional<StoredTokens>> load() override;
  content::Status save(const StoredTokens& tokens) override;
  content::Status clear() override;

 private:
  std::string user_;
};

}  // namespace velmarix::service
