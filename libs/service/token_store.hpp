#pragma once
// TokenStore: where the tokens live between runs. The client's store is the
// credential vault (VaultTokenStore); tests use an in-memory one. Shared by
// reference count; called from any thread, at most one call at a time for a
// given ApiClient while its token cache is locked.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "service/account.hpp"
#include "content/error.hpp"

namespace velmarix::service {

// Whether a call may ask the user for access to the store (a locked
// keyring's unlock dialog). Only an action of the user's own may: the start,
// a sign-in, a sign-out; a dismissed question never comes back on its own.
enum class AskUser : bool { no, yes };

// The code of an error that says the store is locked (the desktop keyring)
// and stays so until the user opens it: nothing about the session, which
// goes on once it opens. The page shows it as such and waits.
inline constexpr std::string_view kKeyringLockedCode = "keyring_locked";

// That error, with `text` saying what could not be done.
inline content::DepotError keyring_locked_error(std::string text) {
  return content::DepotError::Other{std::move(text), std::string(kKeyringLockedCode)};
}

// Whether `error` is that error.
inline bool keyring_locked(const content::DepotError& error) {
  const auto* other = error.get_if<content::DepotError::Other>();
  return other && other->code == kKeyringLockedCode;
}

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // None when nothing is stored, or when what is stored cannot be reached
  // without asking the user and `ask` is no.
  virtual content::Result<std::optional<StoredTokens>> load(AskUser ask) = 0;
  // What load gives, and whether what is stored could not be reached for a
  // lock that stays shut unless the user opens it (a locked keyring): the
  // tokens are then none, whatever is stored.
  struct Look {
    std::optional<StoredTokens> tokens;
    bool locked = false;
    // Set when `tokens` are a renewal kept aside (set_aside) that the store
    // could not take yet (another process holds its save lock, or the store
    // locked meanwhile): the refresh token of the tokens it still holds,
    // which the service has spent. Whoever goes on with `tokens` keeps them
    // as a renewal still to be saved over that one.
    std::optional<std::string> unsaved_over;
  };
  virtual content::Result<Look> look(AskUser ask) {
    auto loaded = load(ask);
    if (!loaded) return std::unexpected(loaded.error());
    return Look{std::move(*loaded), false};
  }
  // Replaces what was kept.
  virtual content::Status save(const StoredTokens& tokens, AskUser ask) = 0;
  // Forgets the kept tokens; nothing to forget is success.
  virtual content::Status clear(AskUser ask) = 0;
  // Keeps `renewal`, which the store refused to save, where it outlives the
  // process (sealed_renewal.hpp), to replace the stored tokens whose refresh
  // token is `spent`: load gives it instead of them once the store can be
  // read, and saves it over them. Fails where the store has no such place.
  // Asks the user nothing.
  virtual content::Status set_aside(const StoredTokens& renewal, std::string_view spent) {
    (void)renewal;
    (void)spent;
    return std::unexpected(content::DepotError::Other{"no place to keep a renewal the store refused"});
  }
  // Whether set_aside has a place to keep a renewal: the tokens of such a
  // store need their renewal key stored with them before a renewal.
  virtual bool sets_aside() const { return false; }
  // Fails, saying why, when nothing could be kept at all (no keyring runs):
  // a sign-in asks this before the service, which would otherwise start a
  // session that no one holds. Asks the user nothing.
  virtual content::Status reachable() { return {}; }
  // Whether the store keeps tokens it cannot give out until the user opens
  // it (a locked keyring), which load then reports as none. Asks the user
  // nothing.
  virtual bool holds_locked_entry() { return false; }
  // A count that moves when tokens the store could not give out before may
  // be reachable now (a keyring was unlocked): a store found empty is worth
  // reading again then. Never waits.
  virtual std::uint64_t changes() const { return 0; }
  // Waits until `changes` has moved past `seen`, or `limit` has passed; the
  // count then. A store that announces nothing just waits out the limit.
  virtual std::uint64_t await_change(std::uint64_t seen, std::chrono::milliseconds limit) const {
    (void)seen;
    std::this_thread::sleep_for(limit);
    return changes();
  }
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
  // The file, in that folder too, that names the refresh tokens a renewal
  // sent to the service, for as long as the store may still hold them
  // (latest_renewal.hpp); none when the store has no such folder.
  virtual std::optional<std::filesystem::path> lasting_spent_file() const { return std::nullopt; }
};

}  // namespace velmarix::service
