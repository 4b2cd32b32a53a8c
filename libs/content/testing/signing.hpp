#pragma once
// Signing for tests and fake services: the private half of the development
// build's "local-1" key lives here and nowhere in the client itself.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "content/manifest.hpp"

namespace velmarix::content::testing {

inline constexpr std::string_view kLocalKeyId = "local-1";
inline constexpr std::string_view kLocalPublicKey = "L4sriMXNoFMwGv0veXG/BdbxZ3OSeqdnDL/fa3HQ8XI=";

using Ed25519Seed = std::array<std::uint8_t, 32>;

// The local key's 32-byte private seed.
const Ed25519Seed& local_private_key();

// The Ed25519 signature of `message` in standard base64.
std::string sign_base64(const Ed25519Seed& seed, std::string_view message);

// The public key of `seed` in standard base64.
std::string public_key_base64(const Ed25519Seed& seed);

// An envelope of `manifest` signed with `seed` under `key_id`.
Envelope sign_envelope(std::string manifest, const Ed25519Seed& seed, std::string_view key_id);

// An envelope signed with the local key, which development builds trust.
Envelope sign_with_local_key(std::string manifest);

}  // namespace velmarix::content::testing
