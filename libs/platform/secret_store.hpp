#pragma once
// The system's credential store: one secret text per (service name, user
// name). On Linux this is the Secret Service (GNOME Keyring, KWallet) over
// D-Bus; the secret never touches a plain file. Safe to call from any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmarix::platform {

struct SecretStoreError {
  // The store itself cannot be reached (no session bus, no keyring service),
  // as opposed to a failing operation on a reachable store.
  bool unavailable = false;
  std::string text;
};

// The secret, or none when no entry exists.
std::expected<std::optional<std::string>, SecretStoreError> read_secret(std::string_view service,
                                                                        std::string_view user);
// Creates the entry or replaces its secret.
std::expected<void, SecretStoreError> write_secret(std::string_view service, std::string_view user,
                                                   std::string_view secret);
// Deletes the entry; no entry is success.
std::expected<void, SecretStoreError> delete_secret(std::string_view service, std::string_view user);

}  // namespace velmarix::platform
