/*
 * Hands each libFuzzer input to fuzz_depot_input, discarding the outcome.
 */
#include "depot_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmarix::fuzz::fuzz_depot_input(std::span<const std::uint8_t>(data, size));
  return 0;
}
