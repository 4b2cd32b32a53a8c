#include "content/chunker.hpp"

#include <openssl/evp.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velmarix::content {
namespace {

// Masks by their number of one-bits, from 5 to 25. The bits are spread over
// bits 0-47 rather than packed at the bottom, so that whether a position cuts
// depends on up to 48 bytes before it, not just the last few.
constexpr unsigned kFirstMask = 5;
constexpr std::uint64_t kMasks[] = {
    0x0000000001804110,  // 5
    0x0000000001803110,  // 6
    0x0000000018035100,  // 7
    0x0000001800035300,  // 8
    0x0000019000353000,  // 9
    0x0000590003530000,  // 10
    0x0000d90003530000,  // 11
    0x0000d90103530000,  // 12
    0x0000d90303530000,  // 13
    0x0000d90313530000,  // 14
    0x0000d90f03530000,  // 15
    0x0000d90303537000,  // 16
    0x0000d90703537000,  // 17
    0x0000d90707537000,  // 18
    0x0000d91707537000,  // 19
    0x0000d91747537000,  // 20
    0x0000d91767537000,  // 21
    0x0000d93767537000,  // 22
    0x0000d93777537000,  // 23
    0x0000d93777577000,  // 24
    0x0000db3777577000,  // 25
};
constexpr unsigned kLastMask = kFirstMask + std::size(kMasks) - 1;

std::array<std::uint64_t, 256> make_gear_table() {
  std::array<std::uint64_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned char input[64];
    std::memset(input, static_cast<int>(i), sizeof input);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    if (EVP_Digest(input, sizeof input, digest, &digest_len, EVP_md5(), nullptr) != 1 || digest_len < 8) {
      // Without the table no build can be cut the way the service expects; a
      // crypto library that cannot compute MD5 is a broken installation.
      std::abort();
    }
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v = (v << 8) | digest[k];
    table[i] = v;
  }
  return table;
}

// One search over `n` bytes at `p` with the given tables and masks. The hash is
// advanced two bytes per step: after the first byte of a pair it holds twice
// the one-byte gear hash, which is why that half-step tests the masks shifted
// left by one. A lone last byte of an odd window is never examined.
inline Cut search(const std::uint8_t* p, std::size_t n, std::size_t min, std::size_t avg, std::size_t max,
                  const std::uint64_t* gear, const std::uint64_t* gear_ls, std::uint64_t ms, std::uint64_t ms2,
                  std::uint64_t ml, std::uint64_t ml2) {
  if (n <= min) return {n, 0};
  std::size_t center = avg;
  if (n > max) {
    n = max;
  } else if (n < center) {
    center = n;
  }
  std::uint64_t h = 0;
  std::size_t k = min / 2;
  for (const std::size_t end = center / 2; k < end; ++k) {
    const std::size_t a = 2 * k;
    h = (h << 2) + gear_ls[p[a]];
    if ((h & ms2) == 0) return {a, h};
    h += gear[p[a + 1]];
    if ((h & ms) == 0) return {a + 1, h};
  }
  for (const std::size_t end = n / 2; k < end; ++k) {
    const std::size_t a = 2 * k;
    h = (h << 2) + gear_ls[p[a]];
    if ((h & ml2) == 0) return {a, h};
    h += gear[p[a + 1]];
    if ((h & ml) == 0) return {a + 1, h};
  }
  return {n, h};
}

}  // namespace

const std::array<std::uint64_t, 256>& fastcdc_gear_table() {
  static const std::array<std::uint64_t, 256> table = make_gear_table();
  return table;
}

std::uint64_t fastcdc_mask(unsigned one_bits) {
  if (one_bits < kFirstMask || one_bits > kLastMask) return 0;
  return kMasks[one_bits - kFirstMask];
}

unsigned fastcdc_bits(std::uint32_t avg) {
  return static_cast<unsigned>(std::lround(std::log2(static_cast<double>(avg))));
}

Result<FastCdc> FastCdc::create(const ChunkerParams& p) {
  auto fail = [&](const std::string& why) -> Result<FastCdc> {
    return std::unexpected(DepotError::Other{"chunker parameters min " + std::to_string(p.min) + ", avg " +
                                             std::to_string(p.avg) + ", max " + std::to_string(p.max) + ", level " +
                                             std::to_string(p.level) + ": " + why});
  };
  // The bounds keep every mask index inside the table at every level.
  if (p.min < 64 || p.min > 1048576) return fail("min must lie in 64..1048576");
  if (p.avg < 256 || p.avg > 4194304) return fail("avg must lie in 256..4194304");
  if (p.max < 1024 || p.max > 16777216) return fail("max must lie in 1024..16777216");
  if (p.min > p.avg || p.avg > p.max) return fail("sizes must satisfy min <= avg <= max");
  if (p.level > 3) return fail("level must lie in 0..3");
  return FastCdc(p);
}

FastCdc::FastCdc(const ChunkerParams& params) : params_(params) {
  const unsigned bits = fastcdc_bits(params.avg);
  mask_s_ = fastcdc_mask(bits + params.level);
  mask_l_ = fastcdc_mask(bits - params.level);
  // No mask reaches bit 63, so the shift loses nothing.
  mask_s2_ = mask_s_ << 1;
  mask_l2_ = mask_l_ << 1;
  const auto& gear = fastcdc_gear_table();
  for (std::size_t i = 0; i < 256; ++i) {
    gear_[i] = gear[i] ^ params.seed;
    gear_ls_[i] = (gear[i] << 1) ^ (params.seed << 1);
  }
}

Cut FastCdc::find_cut(std::span<const std::byte> rest) const {
  return search(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size(), params_.min, params_.avg, params_.max,
                gear_.data(), gear_ls_.data(), mask_s_, mask_s2_, mask_l_, mask_l2_);
}

std::vector<ChunkBounds> FastCdc::split(std::span<const std::byte> data) const {
  std::vector<ChunkBounds> out;
  std::size_t offset = 0;
  while (offset < data.size()) {
    Cut cut = find_cut(data.subspan(offset));
    out.push_back({offset, cut.length, cut.hash});
    offset += cut.length;
  }
  return out;
}

StreamChunker::StreamChunker(FastCdc cdc, Reader reader)
    : cdc_(std::move(cdc)), reader_(std::move(reader)), buffer_(cdc_.params().max) {}

std::expected<std::optional<StreamChunk>, std::error_code> StreamChunker::next() {
  // A cut may lie anywhere up to max bytes ahead, so the buffer must hold a
  // full window (or everything up to the end of input) before every search;
  // a search over a short read would cut early and disagree with the
  // in-memory chunks.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (!eof_ && end_ < buffer_.size()) {
    auto got = reader_(std::span(buffer_).subspan(end_));
    if (!got) {
      eof_ = true;
      end_ = begin_;
      return std::unexpected(got.error());
    }
    if (*got == 0) {
      eof_ = true;
    } else {
      end_ += std::min(*got, buffer_.size() - end_);
    }
  }
  if (begin_ == end_) return std::nullopt;
  Cut cut = cdc_.find_cut(std::span<const std::byte>(buffer_).subspan(begin_, end_ - begin_));
  StreamChunk chunk{offset_, std::span<const std::byte>(buffer_).subspan(begin_, cut.length), cut.hash};
  begin_ += cut.length;
  offset_ += cut.length;
  return chunk;
}

}  // namespace velmarix::content
