#pragma once
// One fuzz input against the depot's readers of outside bytes: the manifest
// reader (with the writer's round trip on whatever it accepts) and the stored
// chunk check. The first byte picks the reader. A broken promise aborts, so
// the fuzzer reports it like a crash.

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmarix::fuzz {

void fuzz_depot_input(std::span<const std::uint8_t> input);

}  // namespace velmarix::fuzz
