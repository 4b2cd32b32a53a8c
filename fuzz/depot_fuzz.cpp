#include "depot_fuzz.hpp"

#include <cstdlib>
#include <string_view>

#include "base/blake3.hpp"
#include "content/manifest.hpp"
#include "content/store.hpp"

namespace velmarix::fuzz {
namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void fuzz_manifest(std::string_view text) {
  auto manifest = content::parse_manifest(text);
  if (!manifest) {
    check(manifest.error().is<content::DepotError::InvalidManifest>() ||
          manifest.error().is<content::DepotError::InvalidPath>());
    return;
  }
  // Whatever the reader accepts, the writer must write, and reading that
  // back must give the same manifest.
  auto written = content::manifest_to_json(*manifest);
  check(written.has_value());
  auto again = content::parse_manifest(*written);
  check(again.has_value() && *again == *manifest);
}

// Input: a 4-byte little-endian content size (cut to the largest chunk a
// manifest allows), then the stored body. The expected hash is the BLAKE3 of
// the body itself, which a real content rarely matches; the size and frame
// checks are what the fuzzer explores.
void fuzz_chunk(std::span<const std::uint8_t> input) {
  if (input.size() < 4) return;
  std::uint64_t size = input[0] | (input[1] << 8) | (input[2] << 16) | (std::uint64_t{input[3]} << 24);
  size %= 16 * 1024 * 1024 + 1;
  auto stored = std::as_bytes(input.subspan(4));
  auto content = content::verify_chunk(stored, base::blake3_hex(stored), size);
  if (content) {
    check(content->size() == size);
  } else {
    check(content.error().is<content::DepotError::Integrity>());
  }
}

}  // namespace

void fuzz_depot_input(std::span<const std::uint8_t> input) {
  if (input.empty()) return;
  auto rest = input.subspan(1);
  if (input[0] % 2 == 0) {
    fuzz_manifest(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
  } else {
    fuzz_chunk(rest);
  }
}

}  // namespace velmarix::fuzz
