#pragma once
// Incremental BLAKE3 over the reference C implementation. A Blake3Hasher is
// owned by one thread at a time; separate hashers may run in parallel.

#include <blake3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmarix::base {

using Blake3Digest = std::array<std::uint8_t, BLAKE3_OUT_LEN>;

class Blake3Hasher {
 public:
  Blake3Hasher() { blake3_hasher_init(&state_); }

  void update(const void* data, std::size_t size) { blake3_hasher_update(&state_, data, size); }
  void update(std::span<const std::byte> bytes) { update(bytes.data(), bytes.size()); }
  void update(std::string_view text) { update(text.data(), text.size()); }

  Blake3Digest digest() const {
    Blake3Digest out;
    blake3_hasher_finalize(&state_, out.data(), out.size());
    return out;
  }
  // 64 lowercase hexadecimal characters, the form every hash of the system takes.
  std::string hex() const;

 private:
  blake3_hasher state_;
};

std::string blake3_hex(std::span<const std::byte> bytes);
std::string blake3_hex(std::string_view text);

}  // namespace velmarix::base
