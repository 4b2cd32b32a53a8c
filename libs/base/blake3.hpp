#pragma once
// Incremental BLAKE3 over the reference C implementation. A Blake3Hasher is
// owned by one thread at a time; separate hashers may run in parallel. Every
// hash of the system goes through this class, never the C functions alone:
// its construction is what makes them safe to run in several threads.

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
  Blake3Hasher() {
    settle_processor_features();
    blake3_hasher_init(&state_);
  }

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
  // The C library looks up the processor's features at its first hash and
  // keeps them in a plain global that every later hash reads: threads whose
  // first hashes overlap write and read it unsynchronized. One hash, made
  // once for the process before any hasher is handed out, sets it while no
  // other thread can be reading it; the others only read it afterwards.
  static void settle_processor_features();

  blake3_hasher state_;
};

std::string blake3_hex(std::span<const std::byte> bytes);
std::string blake3_hex(std::string_view text);

}  // namespace velmarix::base
