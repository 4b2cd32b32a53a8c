#include "base/uuid.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>

#include "base/blake3.hpp"
#include "base/hex.hpp"
#include "platform/random.hpp"
#include "platform/mutex.hpp"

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

bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (hyphen ? c != '-' : !hex) return false;
  }
  return true;
}

bool is_uuid_text(std::string_view text) {
  const auto all_hex = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  };
  if (text.size() == 32) return all_hex(text);
  if (text.size() == 36) return is_hyphenated_uuid(text);
  if (text.size() == 38) return text.front() == '{' && text.back() == '}' && is_hyphenated_uuid(text.substr(1, 36));
  if (text.size() == 45) {
    std::string prefix(text.substr(0, 9));
    std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return std::tolower(c); });
    return prefix == "urn:uuid:" && is_hyphenated_uuid(text.substr(9));
  }
  return false;
}

std::string new_uuid_v7() {
  // RFC 9562 section 6.2, method 1: a 42-bit counter after the 48-bit time,
  // seeded with random bits (its top bit clear, leaving room to count) when
  // the millisecond changes and incremented within one millisecond, so that
  // ids made by this process sort in the order they were made. A clock that
  // steps back, or a counter that runs out, keeps counting on the last
  // millisecond used instead of going backwards.
  static platform::Mutex mutex;
  static std::uint64_t last_ms GUARDED_BY(mutex) = 0;
  static std::uint64_t counter GUARDED_BY(mutex) = 0;  // 42 bits
  constexpr std::uint64_t kCounterBits = 42;
  constexpr std::uint64_t kCounterMax = (1ull << kCounterBits) - 1;

  std::array<std::uint8_t, 16> b{};
  platform::random_bytes(std::as_writable_bytes(std::span(b)));
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const auto now_ms = static_cast<std::uint64_t>(now < 0 ? 0 : now) & ((1ull << 48) - 1);

  std::uint64_t ms = 0;
  std::uint64_t count = 0;
  {
    platform::MutexLock lock(mutex);
    if (now_ms > last_ms) {
      last_ms = now_ms;
      std::uint64_t seed = 0;
      platform::random_bytes(std::as_writable_bytes(std::span(&seed, 1)));
      counter = seed & (kCounterMax >> 1);
    } else if (counter < kCounterMax) {
      ++counter;
    } else {
      ++last_ms;
      counter = 0;
    }
    ms = last_ms;
    count = counter;
  }
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
  // Version 7 and the counter's top 12 bits (rand_a) ...
  b[6] = static_cast<std::uint8_t>(0x70 | ((count >> 38) & 0x0f));
  b[7] = static_cast<std::uint8_t>(count >> 30);
  // ... the RFC 9562 variant and the counter's low 30 bits; random bits after.
  b[8] = static_cast<std::uint8_t>(0x80 | ((count >> 24) & 0x3f));
  b[9] = static_cast<std::uint8_t>(count >> 16);
  b[10] = static_cast<std::uint8_t>(count >> 8);
  b[11] = static_cast<std::uint8_t>(count);
  return uuid_text(b);
}

}  // namespace velmarix::base
