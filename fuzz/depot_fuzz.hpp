#pragma once
// One fuzz input against the depot's readers of outside bytes: the manifest
// reader (with the writer's round trip on whatever it accepts) and the stored
// chunk check (against zstd's streaming decoder and BLAKE3 as the reference).
// The first byte picks the reader. A broken promise aborts, so the fuzzer
// reports it like a crash.

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmarix::fuzz {

enum class Outcome {
  Ignored,   // too short to mean anything
  Accepted,  // the reader took the input (a manifest read, a chunk verified)
  Refused,   // the reader refused it, as it should
};

Outcome fuzz_depot_input(std::span<const std::uint8_t> input);

}  // namespace velmarix::fuzz
