/*
 * Gives every key and envelope request a fixed answer: both key-list functions return an empty
 * list, and loading trusted keys, decoding a key and both verify calls each fail with a set text,
 * so nothing verifies through these definitions.
 */
#include "depot/manifest.hpp"

namespace velmarix::depot {
namespace {
// Every failure here is of the Signature kind, so callers can tell it apart from other DepotError
// kinds with get_if.
DepotError signature_error(std::string text) { return DepotError(DepotError::Signature{std::move(text)}); }
}  // namespace

std::vector<KeyEntry> split_key_list(std::string_view) { return {}; }
std::vector<KeyEntry> trusted_key_entries() { return {}; }
Result<std::vector<TrustedKey>> trusted_keys() {
  return std::unexpected(signature_error("this program was built without a manifest signing key"));
}
Result<TrustedKey> decode_public_key(std::string_view, std::string_view) {
  return std::unexpected(signature_error("public key is not a valid Ed25519 key"));
}
Result<VerifiedManifest> verify_envelope(const Envelope&, std::span<const TrustedKey>) {
  return std::unexpected(signature_error("the manifest does not match its signature"));
}
Result<VerifiedManifest> verify_manifest_for(const Envelope&, std::span<const TrustedKey>, std::string_view,
                                             std::string_view) {
  return std::unexpected(signature_error("the manifest does not match its signature"));
}

}  // namespace velmarix::depot
