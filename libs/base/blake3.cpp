#include "base/blake3.hpp"

#include "base/hex.hpp"

namespace velmarix::base {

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
