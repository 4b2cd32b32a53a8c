#include "base/blake3.hpp"

namespace velmarix::base {

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return out;
}

std::string Blake3Hasher::hex() const {
  auto d = digest();
  return to_hex(d);
}

std::string blake3_hex(std::span<const std::byte> bytes) {
  Blake3Hasher h;
  h.update(bytes);
  return h.hex();
}

std::string blake3_hex(std::string_view text) {
  Blake3Hasher h;
  h.update(text);
  return h.hex();
}

}  // namespace velmarix::base
