/*
 * Makes version 7 UUIDs: sixteen random bytes, the first six overwritten with the millisecond
 * time, the version and variant bits forced, then printed as hyphenated lowercase hex.
 */
#include "depot/uuid.hpp"

#include <array>
#include <chrono>
#include <cstdint>

#include "depot/blake3.hpp"
#include "platform/random.hpp"

namespace velmarix::depot {
namespace {

// Splits the 32 hex characters 8-4-4-4-12.
std::string uuid_text(const std::array<std::uint8_t, 16>& b) {
  std::string hex = to_hex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace

std::string new_uuid_v7() {
  std::array<std::uint8_t, 16> b{};
  platform::random_bytes(std::as_writable_bytes(std::span(b)));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const auto t = static_cast<std::uint64_t>(ms < 0 ? 0 : ms);
  // Big-endian: byte 0 gets bits 40 to 47 and byte 5 bits 0 to 7, so ids sort by time even as
  // text.
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(t >> (8 * (5 - i)));
  b[6] = static_cast<std::uint8_t>(0x70 | (b[6] & 0x0f));  // version 7
  b[8] = static_cast<std::uint8_t>(0x80 | (b[8] & 0x3f));  // RFC 9562 variant
  return uuid_text(b);
}

}  // namespace velmarix::depot
