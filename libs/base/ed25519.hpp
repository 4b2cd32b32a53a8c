#pragma once
// Ed25519 signature verification (RFC 8032) over OpenSSL. A decoded public key
// is immutable and may be used by several threads at once.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace velmarix::base {

// A decoded Ed25519 public key, ready for verification (opaque).
struct Ed25519PublicKey;

// Decodes 32 bytes as a curve point by the decoding rules of RFC 8032: y
// below the field prime, x^2 a square, no negative zero. nullptr otherwise.
std::shared_ptr<const Ed25519PublicKey> decode_ed25519_point(std::span<const std::uint8_t, 32> bytes);

// The cofactorless check [S]B - [k]A == R, with S below the group order.
bool verify_ed25519(const Ed25519PublicKey& key, std::span<const std::uint8_t, 64> signature, std::string_view message);

}  // namespace velmarix::base
