/*
 * Holds the built-in Ed25519 manifest-signing public keys and turns comma-separated id:base64
 * lists into decoded keys. It also verifies a signed manifest envelope. The envelope's key id
 * picks the first matching key, the signature is checked over the manifest text, and only then is
 * the text parsed. The result carries the parsed manifest, the envelope and an id computed from
 * the signed text. verify_manifest_for also requires the manifest to name the expected game and
 * build.
 */
#include "base/base64.hpp"
#include "base/build_environment.hpp"
#include "base/ed25519.hpp"
#include "content/manifest.hpp"
#include "base/unicode.hpp"

namespace velmarix::content {
namespace {

// The built-in trusted keys. Only public halves live here; the service keeps
// the production private key. A development build also trusts the local key,
// whose private half exists only among the test doubles, so that a fake
// service can sign manifests that this client installs.
constexpr std::string_view kProductionKeys = "prod-1:tlyLTpdi8pudHeT1fYD0CCHmADqChOWpjmuRY4yUjhI=";
// The development list repeats the production entry and adds the local one; the static_assert
// keeps the production key at the front of both.
constexpr std::string_view kDevelopmentKeys =
    "prod-1:tlyLTpdi8pudHeT1fYD0CCHmADqChOWpjmuRY4yUjhI=,local-1:L4sriMXNoFMwGv0veXG/BdbxZ3OSeqdnDL/fa3HQ8XI=";
static_assert(kDevelopmentKeys.starts_with(kProductionKeys));
// The list is chosen at compile time from base::kTrustDevelopmentKey.
constexpr std::string_view kKeyList = base::kTrustDevelopmentKey ? kDevelopmentKeys : kProductionKeys;

DepotError signature_error(std::string text) { return DepotError(DepotError::Signature{std::move(text)}); }

}  // namespace

std::vector<KeyEntry> split_key_list(std::string_view list) {
  std::vector<KeyEntry> out;
  std::size_t pos = 0;
  // The <= makes the text after the last comma, or a list with no comma, a piece too; an empty
  // list yields one empty piece, which is dropped.
  while (pos <= list.size()) {
    std::size_t comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view piece = base::trim_white_space(list.substr(pos, comma - pos));
    std::size_t colon = piece.find(':');
    // Pieces with no colon, an empty id or empty key text are dropped. The first colon splits the
    // piece, so an id cannot hold a colon, while the key text keeps any later ones.
    if (colon != std::string_view::npos && colon > 0 && colon + 1 < piece.size()) {
      out.emplace_back(std::string(piece.substr(0, colon)), std::string(piece.substr(colon + 1)));
    }
    pos = comma + 1;
  }
  return out;
}

// These entries are only split, not decoded; trusted_keys_from does the decoding.
std::vector<KeyEntry> trusted_key_entries() { return split_key_list(kKeyList); }

Result<std::vector<TrustedKey>> trusted_keys_from(std::string_view list) {
  std::vector<TrustedKey> keys;
  // One undecodable key fails the whole list rather than being skipped.
  for (const auto& [id, text] : split_key_list(list)) {
    auto key = decode_public_key(id, text);
    if (!key) return std::unexpected(std::move(key.error()));
    keys.push_back(std::move(*key));
  }
  // A list whose every piece was dropped gives this error instead of an empty key set.
  if (keys.empty()) return std::unexpected(signature_error("this program was built without a manifest signing key"));
  return keys;
}

Result<std::vector<TrustedKey>> trusted_keys() { return trusted_keys_from(kKeyList); }

Result<TrustedKey> decode_public_key(std::string_view key_id, std::string_view key_text) {
  // Only whitespace around the text is trimmed; the base64 itself must decode strictly to exactly
  // 32 bytes.
  auto bytes = base::decode_base64_strict(base::trim_white_space(key_text));
  if (!bytes) return std::unexpected(signature_error("public key is not valid base64"));
  if (bytes->size() != 32) return std::unexpected(signature_error("public key is not 32 bytes"));
  TrustedKey key;
  key.key_id = std::string(key_id);
  std::copy(bytes->begin(), bytes->end(), key.public_key.begin());
  // The point is decoded once here, so each verification reuses it; bytes that are no valid point
  // fail now.
  key.decoded = base::decode_ed25519_point(key.public_key);
  if (!key.decoded) return std::unexpected(signature_error("public key is not a valid Ed25519 key"));
  return key;
}

namespace {

// The signature check and the parse; the caller adds the envelope.
Result<Manifest> verified_manifest_of(const Envelope& envelope, std::span<const TrustedKey> keys) {
  // Only the first key of an id counts: a later duplicate must not widen what
  // the list accepts.
  const TrustedKey* key = nullptr;
  // A linear search that takes the first entry whose id matches.
  for (const auto& k : keys) {
    if (k.key_id == envelope.key_id) {
      key = &k;
      break;
    }
  }
  if (!key) return std::unexpected(signature_error("unknown signing key `" + envelope.key_id + "`"));

  // The signature text is trimmed, decoded strictly and must be exactly 64 bytes.
  auto signature = base::decode_base64_strict(base::trim_white_space(envelope.signature));
  if (!signature) return std::unexpected(signature_error("signature is not valid base64"));
  if (signature->size() != 64) return std::unexpected(signature_error("signature is not 64 bytes"));
  // The size check above is what allows the fixed-extent span of 64; the signature is checked over
  // the manifest text byte for byte as given.
  if (!key->decoded || !base::verify_ed25519(*key->decoded, std::span<const std::uint8_t, 64>(signature->data(), 64),
                                             envelope.manifest)) {
    return std::unexpected(signature_error("the manifest does not match its signature"));
  }

  // Unsigned text never reaches the reader: parsing comes after the check.
  return parse_manifest(envelope.manifest);
}

}  // namespace

Result<VerifiedManifest> verify_envelope(const Envelope& envelope, std::span<const TrustedKey> keys) {
  auto manifest = verified_manifest_of(envelope, keys);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // The id is computed from the signed manifest text, not from the parsed manifest.
  return VerifiedManifest{std::move(*manifest), envelope, compute_manifest_id(envelope.manifest)};
}

// Verification reads the envelope before anything is moved, and the id is computed before the
// envelope's manifest text moves into the result.
Result<VerifiedManifest> verify_envelope(Envelope&& envelope, std::span<const TrustedKey> keys) {
  auto manifest = verified_manifest_of(envelope, keys);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  std::string id = compute_manifest_id(envelope.manifest);
  return VerifiedManifest{std::move(*manifest), std::move(envelope), std::move(id)};
}

Result<VerifiedManifest> verify_manifest_for(const Envelope& envelope, std::span<const TrustedKey> keys,
                                             std::string_view game_id, std::string_view build_id) {
  auto verified = verify_envelope(envelope, keys);
  // A verification failure passes through unchanged.
  if (!verified) return verified;
  // A manifest with a valid signature but another game or build id still fails, with a Signature
  // error.
  if (verified->manifest.game_id != game_id || verified->manifest.build_id != build_id) {
    return std::unexpected(signature_error("the signed manifest belongs to another game or build"));
  }
  return verified;
}

}  // namespace velmarix::content
