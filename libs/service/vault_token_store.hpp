#pragma once
// VaultTokenStore: the client's TokenStore, in the system's credential vault.
// One entry per client and API base address (service name "Velmarix", user
// name "{client}@{base}" without the base's trailing "/"), whose secret is
// the StoredTokens record as compact JSON. The store caches nothing and
// takes no lock: the ApiClient's token cache is the only copy in memory and
// its lock serialises the calls. Any thread may call it.
//
// A locked keyring is unlocked only by a call that may ask the user; for any
// other call a locked entry loads as no tokens (look says why), a save or a
// clear fails with the keyring_locked code (token_store.hpp), and `changes`
// moves when the keyring announces an unlock or a new entry. A clear that
// succeeds forgets the lasting marks of the sessions signed out before it
// (ended_sessions.hpp).
//
// With a state folder, a renewal the locked keyring refused is kept there,
// sealed (sealed_renewal.hpp, set_aside): a read of the entry that finds the
// tokens it replaces gives the renewal instead, unless its refresh token was
// sent since (latest_renewal.hpp: the file is older than the session), and
// saves it over them when no other process of the user is saving (the
// store's save lock is free) and the keyring lets it; a look that could not
// says so (Look::unsaved_over), and the file stays for the next. Any save
// that succeeds, and every clear, removes that file: what the entry holds
// then is newer, or the session is over. The refresh tokens renewals sent
// are named in the state folder too (lasting_spent_file). Processes of one
// login session may use different state folders (a tool given its own): the
// files a renewal was kept aside in are listed beside the lock file, and a
// look opens those of the other folders too, so that a process that does
// not keep the file still finds the renewal instead of taking it for lost.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/token_store.hpp"

namespace velmarix::service {

class VaultTokenStore final : public TokenStore {
 public:
  // The secret's limit, in UTF-16 code units, that the Windows vault sets;
  // kept on every platform so tokens that work on one work on all.
  static constexpr std::size_t kMaxSecretUnits = 1280;

  // No vault access happens here. With `lock_folder`, the processes of the
  // user that share the entry take turns through a lock file there named
  // after the entry. With `state_folder`, the sessions signed out while the
  // entry kept their tokens are kept there too, in a file named after the
  // entry, past the end of the login session (ended_sessions.hpp).
  VaultTokenStore(std::string_view client_name, std::string_view api_base,
                  std::optional<std::filesystem::path> lock_folder = std::nullopt,
                  std::optional<std::filesystem::path> state_folder = std::nullopt);

  // The client's store: its lock file is in the user's runtime folder
  // (platform::user_runtime_folder), which every process of the user that
  // reads the entry finds, whatever its state folder. Where there is no such
  // folder, taking the lock fails with a message that names the folder.
  static std::shared_ptr<VaultTokenStore> shared_by_user_processes(
      std::string_view client_name, std::string_view api_base,
      std::optional<std::filesystem::path> state_folder = std::nullopt);

  const std::string& user() const { return user_; }

  // A missing entry, a locked one, or a secret that is not StoredTokens, is
  // no tokens.
  content::Result<std::optional<StoredTokens>> load(AskUser ask) override;
  content::Result<Look> look(AskUser ask) override;
  content::Status save(const StoredTokens& tokens, AskUser ask) override;
  content::Status clear(AskUser ask) override;
  content::Status set_aside(const StoredTokens& renewal, std::string_view spent) override;
  bool sets_aside() const override { return renewal_file_.has_value(); }
  content::Status reachable() override;
  bool holds_locked_entry() override;
  std::uint64_t changes() const override;
  std::uint64_t await_change(std::uint64_t seen, std::chrono::milliseconds limit) const override;
  content::Result<std::optional<std::filesystem::path>> lock_file() const override { return lock_file_; }
  std::optional<std::filesystem::path> lasting_ends_file() const override { return lasting_ends_file_; }
  std::optional<std::filesystem::path> lasting_spent_file() const override { return lasting_spent_file_; }

  // Whether a vault error says that no keyring runs at all (no session bus,
  // no Secret Service), as opposed to one that failed or stayed locked.
  static bool unavailable(const content::DepotError& error);
  // Whether a vault error says that the keyring stayed locked (no one was
  // asked, or the user did not unlock it), as opposed to one that failed.
  static bool locked(const content::DepotError& error);
  // That error, `what` followed by the keyring's text.
  static content::DepotError locked_error(std::string_view what, std::string_view text);
  // That error, saying `why` (the Secret Service's text).
  static content::DepotError unavailable_error(std::string_view why);

 private:
  bool deliver(const StoredTokens& renewal, const StoredTokens& replaced);
  std::vector<std::filesystem::path> renewal_files() const;

  std::string user_;
  content::Result<std::optional<std::filesystem::path>> lock_file_;
  std::optional<std::filesystem::path> lasting_ends_file_;
  std::optional<std::filesystem::path> lasting_spent_file_;
  std::optional<std::filesystem::path> renewal_file_;
  // Beside the lock file: the renewal files of every state folder that kept
  // one aside in this login session.
  std::optional<std::filesystem::path> aside_list_;
};

}  // namespace velmarix::service
