#include "content/store.hpp"

// ZSTD_decompressBound sits in the advanced part of the API; Debian's shared
// library exports it.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "base/blake3.hpp"

namespace velmarix::content {
namespace {

constexpr int kCompressionLevel = 3;

struct DctxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
struct CctxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

DepotError chunk_error(std::string_view hash, std::string_view what) {
  return integrity_error("chunk " + std::string(hash) + ": " + std::string(what));
}

DepotError out_of_memory(std::string_view hash, std::string_view what) {
  return DepotError::Other{"chunk " + std::string(hash) + ": out of memory (" + std::string(what) + ")"};
}

// The largest window a frame with content may ask for: the one zstd's own
// decoder accepts by default, past which it refuses the frame.
constexpr unsigned long long kLargestWindow = 1ull << ZSTD_WINDOWLOG_LIMIT_DEFAULT;

// Whether a frame's header asks for more than a decoder gives. A content
// size field that holds 2^64-1 reads as no size at all, and as the window of
// a single-segment frame it asks for more than any decoder has; a frame
// without content needs no window.
bool window_too_large(const ZSTD_frameHeader& header) {
  return header.frameType == ZSTD_frame && header.frameContentSize != 0 && header.windowSize > kLargestWindow;
}

// Decodes every frame of `stored` into `out` block by block, as zstd's
// streaming decoder does, and answers the content's length; nothing for a
// body that breaks the format. The single-pass decoder would take a block
// larger than its frame allows (min(window, 128 KiB)), which `zstd -d`
// refuses; decoding block by block checks each one. Straight into `out`, the
// whole of a frame's content so far is its history, as in zstd's decoders
// that write to a buffer the caller keeps (the single-pass one, and the
// streaming one with a stable output buffer): a match that reaches past the
// declared window but stays within the frame is taken, and no window buffer
// is needed. The content is proved against its hash in any case, so such a
// frame passes only when it yields exactly the published bytes.
std::optional<std::size_t> decode_frames(ZSTD_DCtx* dctx, std::span<const std::byte> stored, std::span<std::byte> out) {
  std::size_t at = 0;
  std::size_t produced = 0;
  while (at < stored.size()) {
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, stored.data() + at, stored.size() - at) != 0) return std::nullopt;
    if (window_too_large(header)) return std::nullopt;
    // A frame that declares more than the room left cannot be the chunk.
    if (header.frameType == ZSTD_frame && header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN &&
        header.frameContentSize > out.size() - produced) {
      return std::nullopt;
    }
    if (ZSTD_isError(ZSTD_decompressBegin(dctx))) return std::nullopt;
    const std::size_t begun = produced;
    for (std::size_t wanted; (wanted = ZSTD_nextSrcSizeToDecompress(dctx)) != 0;) {
      if (wanted > stored.size() - at) return std::nullopt;
      const std::size_t n =
          ZSTD_decompressContinue(dctx, out.data() + produced, out.size() - produced, stored.data() + at, wanted);
      if (ZSTD_isError(n)) return std::nullopt;
      at += wanted;
      produced += n;
    }
    // A frame holds exactly the content it declares. The block-by-block
    // decoder checks that at a last block with content, not at an empty one.
    if (header.frameType == ZSTD_frame && header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN &&
        produced - begun != header.frameContentSize) {
      return std::nullopt;
    }
  }
  return produced;
}

}  // namespace

Result<std::vector<std::byte>> compress_chunk(std::span<const std::byte> content) {
  // One context and one output room per thread, kept from chunk to chunk: a
  // fresh context allocates and clears its tables for every chunk, and room
  // of the worst-case bound would be zero-filled every time. Each call makes
  // a whole frame at the given level from the content alone, so the body is
  // the same whatever the thread compressed before.
  thread_local std::unique_ptr<ZSTD_CCtx, CctxFree> cctx;
  thread_local ChunkBytes room;
  if (!cctx) cctx.reset(ZSTD_createCCtx());
  if (!cctx) return std::unexpected(DepotError(DepotError::Other{"zstd compression failed: out of memory"}));
  try {
    room.resize(ZSTD_compressBound(content.size()));
  } catch (const std::bad_alloc&) {
    return std::unexpected(DepotError(DepotError::Other{"zstd compression failed: out of memory"}));
  }
  std::size_t n =
      ZSTD_compressCCtx(cctx.get(), room.data(), room.size(), content.data(), content.size(), kCompressionLevel);
  if (ZSTD_isError(n)) {
    return std::unexpected(
        DepotError(DepotError::Other{std::string("zstd compression failed: ") + ZSTD_getErrorName(n)}));
  }
  return std::vector<std::byte>(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(n));
}

namespace {

// The payloads of a body that is one frame of raw blocks only, ending where
// the body ends, declaring no dictionary and no checksum, with exactly `size`
// bytes of content; nothing for any other body, which zstd then decodes (and
// judges). Everything accepted here zstd decodes to the same bytes: the
// frame header is read by zstd itself and every block is within the frame's
// largest block.
std::optional<std::vector<std::span<const std::byte>>> raw_blocks(std::span<const std::byte> stored,
                                                                  std::uint64_t size) {
  ZSTD_frameHeader header;
  if (ZSTD_getFrameHeader(&header, stored.data(), stored.size()) != 0) return std::nullopt;
  if (header.frameType != ZSTD_frame || header.dictID != 0 || header.checksumFlag != 0) return std::nullopt;
  if (window_too_large(header)) return std::nullopt;
  if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN && header.frameContentSize != size) return std::nullopt;
  std::vector<std::span<const std::byte>> pieces;
  std::size_t at = header.headerSize;
  std::uint64_t total = 0;
  for (bool last = false; !last;) {
    if (stored.size() - at < 3) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(stored[at + i]); };
    const std::uint32_t block = byte(0) | byte(1) << 8 | byte(2) << 16;
    at += 3;
    last = (block & 1) != 0;
    const std::uint32_t type = (block >> 1) & 3;  // 0: raw
    const std::size_t length = block >> 3;
    if (type != 0 || length > header.blockSizeMax || stored.size() - at < length) return std::nullopt;
    total += length;
    if (total > size) return std::nullopt;
    if (length > 0) pieces.push_back(stored.subspan(at, length));
    at += length;
  }
  if (at != stored.size() || total != size) return std::nullopt;
  return pieces;
}

}  // namespace

Result<ChunkContent> verify_chunk_pieces(std::span<const std::byte> stored, std::string_view hash, std::uint64_t size) {
  if (stored.size() > kStoredBodySlack && stored.size() - kStoredBodySlack > size) {
    return std::unexpected(chunk_error(hash, "stored body is larger than allowed"));
  }
  auto raw = raw_blocks(stored, size);
  if (!raw) {
    auto bytes = verify_chunk(stored, hash, size);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    ChunkContent content{std::move(*bytes), {}};
    if (!content.bytes.empty()) content.pieces.emplace_back(content.bytes.data(), content.bytes.size());
    return content;
  }
  base::Blake3Hasher hasher;
  for (const auto piece : *raw) hasher.update(piece.data(), piece.size());
  if (hasher.hex() != hash) return std::unexpected(chunk_error(hash, "content does not match its hash"));
  return ChunkContent{{}, std::move(*raw)};
}

Result<ChunkBytes> verify_chunk(std::span<const std::byte> stored, std::string_view hash, std::uint64_t size) {
  // Written so that size + slack cannot wrap for a hostile size.
  if (stored.size() > kStoredBodySlack && stored.size() - kStoredBodySlack > size) {
    return std::unexpected(chunk_error(hash, "stored body is larger than allowed"));
  }
  // An empty body holds no frame at all; the decoder would read it as empty
  // content, which must not pass for a zero-length chunk.
  if (stored.empty()) return std::unexpected(chunk_error(hash, "not a valid zstd frame"));

  // The room for the content is the declared size, but never more than the
  // frames could possibly produce: a caller's bogus size then costs nothing.
  unsigned long long bound = ZSTD_decompressBound(stored.data(), stored.size());
  if (bound == ZSTD_CONTENTSIZE_ERROR) return std::unexpected(chunk_error(hash, "not a valid zstd frame"));
  std::uint64_t room = bound < size ? bound : size;

  // One context per thread: making one costs an allocation of its tables at
  // every chunk. Each frame begins the context afresh, so nothing of one
  // body is left in it for the next. Running out of memory says nothing about
  // the body: it is no Integrity error, which would have the chunk fetched
  // again or its source blamed.
  thread_local std::unique_ptr<ZSTD_DCtx, DctxFree> dctx;
  if (!dctx) dctx.reset(ZSTD_createDCtx());
  if (!dctx) return std::unexpected(out_of_memory(hash, "zstd decompression context"));
  ChunkBytes content;
  // A size no vector can hold would throw length_error, not bad_alloc.
  if (room > content.max_size()) {
    return std::unexpected(out_of_memory(hash, std::to_string(room) + " bytes for its content"));
  }
  try {
    content.resize(static_cast<std::size_t>(room));
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory(hash, std::to_string(room) + " bytes for its content"));
  }
  auto n = decode_frames(dctx.get(), stored, content);
  if (!n) return std::unexpected(chunk_error(hash, "not a valid zstd frame"));
  if (*n != size) return std::unexpected(chunk_error(hash, "wrong decompressed size"));

  base::Blake3Hasher hasher;
  hasher.update(content.data(), content.size());
  if (hasher.hex() != hash) return std::unexpected(chunk_error(hash, "content does not match its hash"));
  return content;
}

}  // namespace velmarix::content
