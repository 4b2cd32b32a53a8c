#include "content/store.hpp"

// ZSTD_decompressBound sits in the advanced part of the API; Debian's shared
// library exports it.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <memory>
#include <new>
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
  // every chunk. A whole frame decoded in one call leaves nothing of itself
  // in the context for the next. Running out of memory says nothing about
  // the body: it is no Integrity error, which would have the chunk fetched
  // again or its source blamed.
  thread_local std::unique_ptr<ZSTD_DCtx, DctxFree> dctx;
  if (!dctx) dctx.reset(ZSTD_createDCtx());
  if (!dctx) return std::unexpected(out_of_memory(hash, "zstd decompression context"));
  ChunkBytes content;
  try {
    content.resize(static_cast<std::size_t>(room));
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory(hash, std::to_string(room) + " bytes for its content"));
  }
  std::size_t n = ZSTD_decompressDCtx(dctx.get(), content.data(), content.size(), stored.data(), stored.size());
  if (ZSTD_isError(n)) return std::unexpected(chunk_error(hash, "not a valid zstd frame"));
  if (n != size) return std::unexpected(chunk_error(hash, "wrong decompressed size"));

  base::Blake3Hasher hasher;
  hasher.update(content.data(), content.size());
  if (hasher.hex() != hash) return std::unexpected(chunk_error(hash, "content does not match its hash"));
  return content;
}

}  // namespace velmarix::content
