#pragma once
// FastCDC, 2020 variant: content-defined chunk boundaries, so that an edit in
// one place of a file moves only the chunks around it and every other chunk of
// a new build is one the service already holds.
//
// FastCdc finds cut points; it is immutable once made and may be shared by any
// number of threads. StreamChunker cuts what a reader delivers through one
// buffer of the maximum chunk size; it belongs to one thread at a time.
// Both give exactly the same chunks for the same bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "content/chunk_bytes.hpp"
#include "content/error.hpp"

namespace velmarix::content {

struct ChunkerParams {
  std::uint32_t min = 0;
  std::uint32_t avg = 0;
  std::uint32_t max = 0;
  // Normalization level: how many mask bits are added before the average
  // position and taken away after it (0 to 3).
  unsigned level = 1;
  // XORed into the gear tables. Builds always use 0; other values exist only
  // so that the published seeded test vectors can be checked too.
  std::uint64_t seed = 0;
};

// The sizes every build is cut with. Changing any of them changes every chunk
// of every build, and the service would then store all content anew.
inline constexpr ChunkerParams kBuildChunking{262144, 1048576, 4194304, 1, 0};

// One cut found at the start of the remaining bytes: the chunk's length and the
// gear hash at the cut (0 when nothing was hashed).
struct Cut {
  std::size_t length = 0;
  std::uint64_t hash = 0;
  bool operator==(const Cut&) const = default;
};

struct ChunkBounds {
  std::uint64_t offset = 0;
  std::size_t length = 0;
  std::uint64_t hash = 0;
  bool operator==(const ChunkBounds&) const = default;
};

// The gear table: entry i is the first 8 bytes, big-endian, of the MD5 digest
// of 64 bytes all equal to i. Computed once, on first use.
const std::array<std::uint64_t, 256>& fastcdc_gear_table();
// The mask with `one_bits` one-bits (5 to 25); all its bits lie in bits 0-47.
std::uint64_t fastcdc_mask(unsigned one_bits);
// log2(avg) rounded to the nearest integer (not floored).
unsigned fastcdc_bits(std::uint32_t avg);

class FastCdc {
 public:
  // Fails with Other when a size is out of the range the masks support or the
  // sizes are not ordered min <= avg <= max.
  static Result<FastCdc> create(const ChunkerParams& params);

  const ChunkerParams& params() const { return params_; }
  // Mask tested before the average position, and from it on.
  std::uint64_t mask_strict() const { return mask_s_; }
  std::uint64_t mask_loose() const { return mask_l_; }

  // The first chunk of `rest`. An empty `rest` gives length 0.
  Cut find_cut(std::span<const std::byte> rest) const;
  // Every chunk of `data`, consecutive and covering it; none for empty data.
  std::vector<ChunkBounds> split(std::span<const std::byte> data) const;

 private:
  explicit FastCdc(const ChunkerParams& params);

  ChunkerParams params_;
  std::uint64_t mask_s_ = 0, mask_l_ = 0, mask_s2_ = 0, mask_l2_ = 0;
  std::array<std::uint64_t, 256> gear_{};
  std::array<std::uint64_t, 256> gear_ls_{};
};

struct StreamChunk {
  std::uint64_t offset = 0;
  // Points into the chunker's buffer; valid until the next call of next().
  std::span<const std::byte> data;
  std::uint64_t hash = 0;
};

class StreamChunker {
 public:
  // Fills as much of `into` as it wants (at least one byte unless the source
  // is exhausted) and returns how many bytes it wrote; 0 means end of input.
  using Reader = std::function<std::expected<std::size_t, std::error_code>(std::span<std::byte> into)>;

  StreamChunker(FastCdc cdc, Reader reader);

  // The next chunk, or nullopt once the input is used up. After an error the
  // chunker is spent.
  std::expected<std::optional<StreamChunk>, std::error_code> next();

 private:
  FastCdc cdc_;
  Reader reader_;
  // Max bytes, never zero-filled: a chunker is made per file, most files
  // are far smaller than max, and only bytes read in are handed out.
  ChunkBytes buffer_;
  std::size_t begin_ = 0;     // first byte not yet handed out
  std::size_t end_ = 0;       // one past the last byte read
  std::uint64_t offset_ = 0;  // input offset of buffer_[begin_]
  bool eof_ = false;
};

}  // namespace velmarix::content
