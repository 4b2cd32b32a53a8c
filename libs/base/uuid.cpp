#include "base/uuid.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>

#include "base/blake3.hpp"
#include "base/hex.hpp"
#include "platform/random.hpp"

namespace velmarix::base {
namespace {

std::string uuid_text(const std::array<std::uint8_t, 16>& b) {
  std::string hex = to_hex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  platform::random_bytes(std::as_writable_bytes(std::span(b)));
  b[6] = static_cast<std::uint8_t>(0x40 | (b[6] & 0x0f));  // version 4
  b[8] = static_cast<std::uint8_t>(0x80 | (b[8] & 0x3f));  // RFC 4122 variant
  return uuid_text(b);
}

bool is_uuid_text(std::string_view text) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  auto all_hex = [&](std::string_view s) { return std::all_of(s.begin(), s.end(), hex); };
  auto hyphenated = [&](std::string_view s) {
    return s.size() == 36 && s[8] == '-' && s[13] == '-' && s[18] == '-' && s[23] == '-' && all_hex(s.substr(0, 8)) &&
           all_hex(s.substr(9, 4)) && all_hex(s.substr(14, 4)) && all_hex(s.substr(19, 4)) && all_hex(s.substr(24));
  };
  if (text.size() == 32) return all_hex(text);
  if (text.size() == 36) return hyphenated(text);
  if (text.size() == 38) return text.front() == '{' && text.back() == '}' && hyphenated(text.substr(1, 36));
  if (text.size() == 45) {
    std::string prefix(text.substr(0, 9));
    std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return std::tolower(c); });
    return prefix == "urn:uuid:" && hyphenated(text.substr(9));
  }
  return false;
}

std::string new_uuid_v7() {
  std::array<std::uint8_t, 16> b{};
  platform::random_bytes(std::as_writable_bytes(std::span(b)));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const auto t = static_cast<std::uint64_t>(ms < 0 ? 0 : ms);
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(t >> (8 * (5 - i)));
  b[6] = static_cast<std::uint8_t>(0x70 | (b[6] & 0x0f));  // version 7
  b[8] = static_cast<std::uint8_t>(0x80 | (b[8] & 0x3f));  // RFC 9562 variant
  return uuid_text(b);
}

}  // namespace velmarix::base
