#pragma once
// Signatures in the minisign format, as the client's installer carries them:
// an Ed25519 signature over the installer bytes ("Ed") or over their
// BLAKE2b-512 digest ("ED", prehashed), and a global signature over that
// signature and the trusted comment, which names the signed version.
//
// The key and the signature arrive as the base64 of their whole file text
// (comment lines included). All functions are pure and thread-safe.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velmarix::updater {

// Verifies `data` against the signature with the key, in this order: both
// decode (base64, UTF-8, minisign layout), the algorithms are known, the key
// ids match, the signature holds over the data, the global signature holds
// over the signature and the trusted comment. Answers the trusted comment, or
// the display text of the first failure.
std::expected<std::string, std::string> verify_minisign(std::string_view public_key_base64,
                                                        std::string_view signature_base64,
                                                        std::span<const std::uint8_t> data);

// The signed-version rule: the first tab-separated field of the trusted
// comment that begins with "version:" must name the release's version (as
// semantic versions after dropping leading "v", else byte for byte). Without
// such a field the check fails when `require_signed_version` is set.
std::expected<void, std::string> check_signed_version(std::string_view trusted_comment,
                                                      std::string_view release_version, bool require_signed_version);

}  // namespace velmarix::updater
