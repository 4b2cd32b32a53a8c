#include "base/blake3.hpp"

#include "base/hex.hpp"

namespace velmarix::base {

void Blake3Hasher::settle_processor_features() {
  // A local static's initialisation is run by one thread while any other
  // that reaches it waits, and ends before any of them goes on.
  static const bool settled = [] {
    blake3_hasher first;
    blake3_hasher_init(&first);
    std::uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&first, out, sizeof out);
    return true;
  }();
  (void)settled;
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
