#include "depot_fuzz.hpp"

// ZSTD_decompressBound sits in the advanced part of the API.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/blake3.hpp"
#include "content/manifest.hpp"
#include "content/store.hpp"

namespace velmarix::fuzz {
namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

Outcome fuzz_manifest(std::string_view text) {
  auto manifest = content::parse_manifest(text);
  if (!manifest) {
    check(manifest.error().is<content::DepotError::InvalidManifest>() ||
          manifest.error().is<content::DepotError::InvalidPath>());
    return Outcome::Refused;
  }
  // Whatever the reader accepts, the writer must write, and reading that
  // back must give the same manifest.
  auto written = content::manifest_to_json(*manifest);
  check(written.has_value());
  auto again = content::parse_manifest(*written);
  check(again.has_value() && *again == *manifest);
  return Outcome::Accepted;
}

// Input: a control byte, a 16-bit little-endian parameter, then the body.
// Control bit 0: the body is the stored form itself (0) or content that is
// compressed into it first (1), so that well-formed frames of any content
// reach the check. Bits 1-2: what is changed before the check: nothing, the
// declared size (by the parameter as a signed delta), one character of the
// declared hash (at the parameter), or one byte of the stored body (at the
// parameter).
//
// The declared size and hash are those of the body as zstd's streaming
// decoder decodes it into the caller's buffer, so an untouched well-formed
// body must verify to exactly that content, and any changed size or hash must
// be refused. A body that decoder refuses must be refused whatever is
// declared.
constexpr std::uint64_t kLargestChunk = 16 * 1024 * 1024;

enum class Change { None, Size, Hash, Body };

// What zstd's streaming decoder makes of a stored body when it writes
// straight into the caller's buffer (a stable output buffer), as the check
// does: it keeps the format's rules, a block at most min(window, 128 KiB) and
// a window no larger than it allows, and a frame's whole content so far is
// that frame's history. Given a whole frame at the frame's start it hands the
// frame to its single-pass decoder, which checks no block size, so the body
// reaches it a byte at a time. A frame must yield the content size it
// declares, as the format and the single-pass decoder have it; the streaming
// decoder does not check that when the frame's last block is empty.
struct Reference {
  bool decodes = false;
  // The content, when it decodes and is no larger than a chunk.
  std::optional<std::vector<std::byte>> content;
};

struct DStreamFree {
  void operator()(ZSTD_DStream* d) const { ZSTD_freeDStream(d); }
};

Reference reference_decode(std::span<const std::byte> stored) {
  if (stored.empty()) return {};
  const unsigned long long bound = ZSTD_decompressBound(stored.data(), stored.size());
  if (bound == ZSTD_CONTENTSIZE_ERROR) return {};
  // Too large to decode here; whether it decodes is left open.
  if (bound > kLargestChunk) return {true, std::nullopt};
  std::vector<std::byte> out(static_cast<std::size_t>(bound));
  out.reserve(1);  // a buffer at an address even when there is no content
  std::unique_ptr<ZSTD_DStream, DStreamFree> stream(ZSTD_createDStream());
  check(stream != nullptr);
  check(!ZSTD_isError(ZSTD_DCtx_setParameter(stream.get(), ZSTD_d_stableOutBuffer, 1)));
  ZSTD_outBuffer room{out.data(), out.size(), 0};
  std::size_t left = 0;
  std::size_t frame_at = 0;        // where the frame being decoded starts
  std::size_t frame_produced = 0;  // the content before it
  for (std::size_t at = 0; at < stored.size(); ++at) {
    ZSTD_inBuffer in{stored.data() + at, 1, 0};
    while (in.pos < in.size) {
      const std::size_t produced_before = room.pos;
      left = ZSTD_decompressStream(stream.get(), &room, &in);
      if (ZSTD_isError(left)) return {};
      // Nothing moved: the room is full and the frame wants more.
      if (in.pos < in.size && room.pos == produced_before) return {};
    }
    if (left != 0) continue;
    ZSTD_frameHeader header;  // the frame ended with this byte
    check(ZSTD_getFrameHeader(&header, stored.data() + frame_at, stored.size() - frame_at) == 0);
    if (header.frameType == ZSTD_frame && header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN &&
        room.pos - frame_produced != header.frameContentSize) {
      return {};
    }
    frame_at = at + 1;
    frame_produced = room.pos;
  }
  if (left != 0) return {};  // the last frame is cut off
  out.resize(room.pos);
  return {true, std::move(out)};
}

// What zstd's single-pass decoder makes of a stored body: it reads blocks
// larger than their frame allows, and windows larger than a decoder holds.
std::optional<std::vector<std::byte>> single_pass_decode(std::span<const std::byte> stored) {
  if (stored.empty()) return std::nullopt;
  const unsigned long long bound = ZSTD_decompressBound(stored.data(), stored.size());
  if (bound == ZSTD_CONTENTSIZE_ERROR || bound > kLargestChunk) return std::nullopt;
  std::vector<std::byte> out(static_cast<std::size_t>(bound));
  const std::size_t n = ZSTD_decompress(out.data(), out.size(), stored.data(), stored.size());
  if (ZSTD_isError(n)) return std::nullopt;
  out.resize(n);
  return out;
}

// verify_chunk_pieces, which hands a body of raw blocks out without
// decoding it, agrees with verify_chunk on every body: the same content, or
// the same error.
content::Result<content::ChunkBytes> verify(std::span<const std::byte> stored, std::string_view hash,
                                            std::uint64_t size) {
  auto got = content::verify_chunk(stored, hash, size);
  auto pieces = content::verify_chunk_pieces(stored, hash, size);
  check(got.has_value() == pieces.has_value());
  if (got) {
    content::ChunkBytes joined;
    for (const auto piece : pieces->pieces) joined.insert(joined.end(), piece.begin(), piece.end());
    check(std::ranges::equal(joined, *got));
  } else {
    check(got.error().message() == pieces.error().message());
  }
  return got;
}

Outcome fuzz_chunk(std::span<const std::uint8_t> input) {
  if (input.size() < 3) return Outcome::Ignored;
  const std::uint8_t control = input[0];
  const std::uint16_t parameter = static_cast<std::uint16_t>(input[1] | (input[2] << 8));
  const auto body = std::as_bytes(input.subspan(3));
  const auto change = static_cast<Change>((control >> 1) & 3);

  std::vector<std::byte> stored;
  if (control & 1) {
    auto compressed = content::compress_chunk(body);
    check(compressed.has_value());
    stored = std::move(*compressed);
  } else {
    stored.assign(body.begin(), body.end());
  }
  if (change == Change::Body && !stored.empty()) stored[parameter % stored.size()] ^= std::byte{0x5a};

  const Reference reference = reference_decode(stored);
  if (!reference.content) {
    // No content to declare: the size comes from the parameter, the hash is
    // the body's, unless zstd's single-pass decoder reads content the
    // reference refuses (a block the format forbids): that content is
    // declared, so that a check which followed it would show. What does not
    // decode is refused whatever is declared; anything accepted is what was
    // declared.
    std::uint64_t size = parameter;
    std::string hash = base::blake3_hex(std::span<const std::byte>(stored));
    if (!reference.decodes) {
      if (auto lenient = single_pass_decode(stored)) {
        size = lenient->size();
        hash = base::blake3_hex(std::span<const std::byte>(*lenient));
      }
    }
    auto got = verify(stored, hash, size);
    if (!got) {
      check(got.error().is<content::DepotError::Integrity>());
      return Outcome::Refused;
    }
    check(reference.decodes && got->size() == size && base::blake3_hex(std::span<const std::byte>(*got)) == hash);
    return Outcome::Accepted;
  }
  const auto& truth = reference.content;

  std::uint64_t size = truth->size();
  std::string hash = base::blake3_hex(std::span<const std::byte>(*truth));
  if (change == Change::Size) {
    const auto delta = static_cast<std::int16_t>(parameter == 0 ? 1 : parameter);
    size = delta < 0 && static_cast<std::uint64_t>(-delta) > size ? size + 1 : size + delta;
  } else if (change == Change::Hash) {
    char& c = hash[parameter % hash.size()];
    c = c == '0' ? '1' : '0';
  }
  const bool fits = stored.size() <= truth->size() + content::kStoredBodySlack;
  const bool should_pass = fits && size == truth->size() && change != Change::Hash;

  auto got = verify(stored, hash, size);
  if (!should_pass) {
    check(!got && got.error().is<content::DepotError::Integrity>());
    return Outcome::Refused;
  }
  check(got.has_value() && std::ranges::equal(*got, *truth));
  return Outcome::Accepted;
}

}  // namespace

Outcome fuzz_depot_input(std::span<const std::uint8_t> input) {
  if (input.empty()) return Outcome::Ignored;
  auto rest = input.subspan(1);
  if (input[0] % 2 == 0)
    return fuzz_manifest(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
  return fuzz_chunk(rest);
}

}  // namespace velmarix::fuzz
