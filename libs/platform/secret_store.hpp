#pragma once
// The system's credential store: one secret text per (service name, user
// name). On Linux this is the Secret Service (GNOME Keyring, KWallet) over
// D-Bus; the secret never touches a plain file. Safe to call from any thread.
//
// A locked keyring opens only by asking the user (the keyring's unlock
// dialog), and a dialog the user dismissed must not come back on its own: so
// a call asks only when its caller allows it, which a caller does once for an
// action of the user. Any other call reports an entry it cannot reach for the
// lock as `locked`, and reads again once the keyring was unlocked some other
// way, which the Secret Service announces (secret_store_changes).

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmarix::platform {

struct SecretStoreError {
  // The store itself cannot be reached (no session bus, no keyring service),
  // as opposed to a failing operation on a reachable store.
  bool unavailable = false;
  // The entry, or the keyring that would hold it, is locked and stays so:
  // the call was not allowed to ask, or the user did not unlock it.
  bool locked = false;
  std::string text;
};

// Whether a call may show the keyring's unlock dialog.
enum class UnlockPrompt : bool { never, allowed };

// The secret, or none when no entry exists.
std::expected<std::optional<std::string>, SecretStoreError> read_secret(std::string_view service, std::string_view user,
                                                                        UnlockPrompt prompt = UnlockPrompt::never);
// Creates the entry or replaces its secret.
std::expected<void, SecretStoreError> write_secret(std::string_view service, std::string_view user,
                                                   std::string_view secret, UnlockPrompt prompt = UnlockPrompt::never);
// Deletes the entry; no entry is success.
std::expected<void, SecretStoreError> delete_secret(std::string_view service, std::string_view user,
                                                    UnlockPrompt prompt = UnlockPrompt::never);

// How many times the Secret Service announced that a keyring was locked or
// unlocked, or that an entry was created or changed, since the first call
// above reached it (0 before). An entry found locked or missing is worth
// reading again once this has moved. Never waits.
std::uint64_t secret_store_changes();

// Waits until secret_store_changes has moved past `seen`, or `limit` has
// passed; the count then.
std::uint64_t await_secret_store_change(std::uint64_t seen, std::chrono::milliseconds limit);

}  // namespace velmarix::platform
