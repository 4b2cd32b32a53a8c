#pragma once
// TokenStore: where the tokens live between runs. The client's store is the
// credential vault (VaultTokenStore); tests use an in-memory one. Shared by
// reference count; called from any thread, at most one call at a time for a
// given ApiClient while its token cache is locked.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "service/account.hpp"
#include "content/error.hpp"

namespace velmarix::service {

// Whether a call may ask the user for access to the store (a locked
// keyring's unlock dialog). Only an action of the user's own may: the start,
// a sign-in, a sign-out; a dismissed question never comes back on its own.
enum class AskUser : bool { no, yes };

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // None when nothing is stored, or when what is stored cannot be reached
  // without asking the user and `ask` is no.
  virtual content::Result<std::optional<StoredTokens>> load(AskUser ask) = 0;
  // Replaces what was kept.
  virtual content::Status save(const StoredTokens& tokens, AskUser ask) = 0;
  // Forgets the kept tokens; nothing to forget is success.
  virtual content::Status clear(AskUser ask) = 0;
  // Fails, saying why, when nothing could be kept at all (no keyring runs):
  // a sign-in asks this before the service, which would otherwise start a
  // session that no one holds. Asks the user nothing.
  virtual content::Status reachable() { return {}; }
  // Whether the store keeps tokens it cannot give out until the user opens
  // it (a locked keyring), which load then reports as none. Asks the user
  // nothing.
  virtual bool keyring_locked() { return false; }
  // A count that moves when tokens the store could not give out before may
  // be reachable now (a keyring was unlocked): a store found empty is worth
  // reading again then. Never waits.
  virtual std::uint64_t changes() const { return 0; }
  // The file whose lock keeps apart the processes of the user that share
  // this store while one of them reads, renews and saves the tokens (a
  // refresh) or replaces them (a sign-in, a sign-out); none when no other
  // process shares it; an error naming the folder when the store is shared
  // but no place for the lock could be had. Fixed for the store's life: any
  // thread may ask.
  virtual content::Result<std::optional<std::filesystem::path>> lock_file() const {
    return std::optional<std::filesystem::path>{};
  }
  // The file, in a folder that outlives the login session (the state
  // folder), that keeps the sessions signed out while this store held their
  // tokens, until it lets them go (ended_sessions.hpp); none when the store
  // has no such folder. Fixed for the store's life: any thread may ask.
  virtual std::optional<std::filesystem::path> lasting_ends_file() const { return std::nullopt; }
};

}  // namespace velmarix::service
