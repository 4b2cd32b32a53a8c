#pragma once
// Standard base64 (RFC 4648 alphabet with '=' padding), for signing keys and
// signatures. Pure functions, safe on any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarix::base {

std::string encode_base64(std::span<const std::uint8_t> bytes);

// The URL-safe alphabet (RFC 4648 section 5: '-' and '_') without padding,
// for PKCE values and sign-in states.
std::string encode_base64url(std::span<const std::uint8_t> bytes);

// Accepts only the canonical encoding: length a multiple of 4, padding exactly
// as an encoder writes it, nothing outside the alphabet (no white space), and
// no set bits left over in the last character. Anything else gives nothing.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

}  // namespace velmarix::base
