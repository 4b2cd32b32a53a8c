#include "content/store.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/blake3.hpp"

namespace velmarix::content {
namespace {

std::vector<std::byte> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::byte> out(n);
  for (auto& b : out) b = static_cast<std::byte>(rng());
  return out;
}

std::vector<std::byte> text_bytes(std::string_view s) {
  std::vector<std::byte> out(s.size());
  if (!s.empty()) std::memcpy(out.data(), s.data(), s.size());
  return out;
}

std::string hash_of(const std::vector<std::byte>& content) {
  return base::blake3_hex(std::span<const std::byte>(content));
}

std::string error_text(const DepotError& e) {
  const auto* integrity = e.get_if<DepotError::Integrity>();
  return integrity ? integrity->text : "not an integrity error: " + e.message();
}

TEST(StoreTest, compressed_body_verifies_back_to_its_content) {
  std::vector<std::vector<std::byte>> contents = {
      {},
      text_bytes("x"),
      text_bytes(std::string(1 << 20, 'a')),
      random_bytes(300'000, 1),
      // The largest chunk a manifest allows, incompressible: its body is
      // longer than its content and must still fit the reader's slack.
      random_bytes(16 * 1024 * 1024, 2),
  };
  for (const auto& content : contents) {
    auto stored = compress_chunk(content);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_LE(stored->size(), content.size() + kStoredBodySlack);
    auto back = verify_chunk(*stored, hash_of(content), content.size());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_TRUE(std::ranges::equal(*back, content));
  }
}

// The scan measures a chunk's stored size on one thread and the push makes
// the body it sends on another, each after other chunks: the body must not
// depend on what the thread compressed before.
TEST(StoreTest, a_chunk_compresses_to_the_same_body_whatever_the_thread_did_before) {
  const auto content = random_bytes(200'000, 3);
  std::vector<std::byte> text(600'000);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::byte>("velmarix chunk "[i % 15]);
  std::copy(content.begin(), content.end(), text.begin() + 1000);

  std::vector<std::byte> fresh;
  std::thread([&] { fresh = compress_chunk(text).value(); }).join();
  for (const auto& before : {random_bytes(4 << 20, 4), text_bytes(std::string(3 << 20, 'b')), content}) {
    ASSERT_TRUE(compress_chunk(before));
    EXPECT_EQ(compress_chunk(text).value(), fresh);
  }
}

TEST(StoreTest, refuses_bodies_with_the_first_failing_check) {
  // A body zstd compresses, and one it stores as raw blocks, which
  // verify_chunk_pieces hands out without decoding: both functions refuse
  // each body with the same error.
  for (const auto& content : {text_bytes("the quick brown fox jumps over the lazy dog, twice: the quick brown fox"),
                              random_bytes(300'000, 5)}) {
    const std::string hash = hash_of(content);
    const std::uint64_t size = content.size();
    const auto stored = compress_chunk(content).value();

    std::vector<std::byte> with_trailing = stored;
    with_trailing.push_back(std::byte{0});
    std::vector<std::byte> truncated(stored.begin(), stored.end() - 1);
    std::vector<std::byte> flipped = stored;
    flipped[flipped.size() / 2] ^= std::byte{0xff};
    std::string upper = hash;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    struct Case {
      const char* name;
      std::vector<std::byte> body;
      std::string hash;
      std::uint64_t size;
      std::string want;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"slack_exceeded_by_one", std::vector<std::byte>(size + kStoredBodySlack + 1), hash, size,
         "stored body is larger than allowed"},
        // At exactly size + slack the length test passes and the frame test decides.
        {"slack_exactly_reached", std::vector<std::byte>(size + kStoredBodySlack), hash, size,
         "not a valid zstd frame"},
        {"empty_body", {}, hash, size, "not a valid zstd frame"},
        {"empty_body_of_empty_chunk", {}, hash_of({}), 0, "not a valid zstd frame"},
        {"content_one_byte_over_size", stored, hash, size - 1, "not a valid zstd frame"},
        {"content_one_byte_under_size", stored, hash, size + 1, "wrong decompressed size"},
        {"trailing_byte", with_trailing, hash, size, "not a valid zstd frame"},
        {"truncated_frame", truncated, hash, size, "not a valid zstd frame"},
        {"uppercase_hash", stored, upper, size, "content does not match its hash"},
        {"other_hash", stored, hash_of(text_bytes("other")), size, "content does not match its hash"},
        // A caller's absurd size must neither wrap the slack test nor be allocated.
        {"huge_size", stored, hash, std::numeric_limits<std::uint64_t>::max(), "wrong decompressed size"},
        {"valid", stored, hash, size, ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto judge = [&](const auto& got) {
        if (c.want.empty()) {
          EXPECT_TRUE(got) << got.error().message();
        } else if (!got) {
          EXPECT_EQ(error_text(got.error()), "chunk " + c.hash + ": " + c.want);
        } else {
          ADD_FAILURE() << "accepted";
        }
      };
      judge(verify_chunk(c.body, c.hash, c.size));
      judge(verify_chunk_pieces(c.body, c.hash, c.size));
    }

    // A corrupted body fails one of the frame checks or the hash, never passes.
    auto got = verify_chunk(flipped, hash, size);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is<DepotError::Integrity>());
    auto pieces = verify_chunk_pieces(flipped, hash, size);
    ASSERT_FALSE(pieces);
    EXPECT_TRUE(pieces.error().is<DepotError::Integrity>());
  }
}

TEST(StoreTest, a_body_of_raw_blocks_is_handed_out_as_pieces_of_itself) {
  const auto content = random_bytes(300'000, 6);
  const auto stored = compress_chunk(content).value();
  auto got = verify_chunk_pieces(stored, hash_of(content), content.size());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->bytes.empty()) << "copied";
  EXPECT_GT(got->pieces.size(), 1u) << "one piece a block";
  std::vector<std::byte> joined;
  for (const auto piece : got->pieces) {
    EXPECT_TRUE(piece.data() >= stored.data() && piece.data() + piece.size() <= stored.data() + stored.size());
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(joined, content);

  // A body zstd compressed is decoded into bytes of its own, its one piece.
  const auto text = text_bytes(std::string(1 << 20, 'a'));
  got = verify_chunk_pieces(compress_chunk(text).value(), hash_of(text), text.size());
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->pieces.size(), 1u);
  EXPECT_EQ(got->pieces[0].data(), got->bytes.data());
  EXPECT_TRUE(std::ranges::equal(got->bytes, text));

  // A frame of raw blocks that also carries a checksum is left to zstd, which
  // checks it: a wrong one refuses the body although the content is right.
  std::vector<std::byte> checked;
  for (unsigned v : {0x28u, 0xB5u, 0x2Fu, 0xFDu, 0x24u, 0x04u, 0x21u, 0x00u, 0x00u}) {
    checked.push_back(static_cast<std::byte>(v));  // magic; one segment, checksum; four bytes; last raw block of four
  }
  for (char ch : std::string("abcd")) checked.push_back(static_cast<std::byte>(ch));
  checked.insert(checked.end(), 4, std::byte{0});  // the checksum
  const auto abcd = text_bytes("abcd");
  EXPECT_FALSE(verify_chunk(checked, hash_of(abcd), 4));
  EXPECT_FALSE(verify_chunk_pieces(checked, hash_of(abcd), 4));
}

// Little-endian bytes of `v`.
std::vector<unsigned> le(std::uint64_t v, int bytes) {
  std::vector<unsigned> out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned>(v >> (8 * i)) & 0xff);
  return out;
}

// A frame of one raw block holding `content`, marked last: the magic number,
// the frame header descriptor, then `fields` (window, content size).
std::vector<std::byte> raw_frame(unsigned descriptor, const std::vector<unsigned>& fields,
                                 const std::vector<std::byte>& content) {
  std::vector<std::byte> out;
  auto put = [&](unsigned v) { out.push_back(static_cast<std::byte>(v)); };
  for (unsigned v : {0x28u, 0xB5u, 0x2Fu, 0xFDu, descriptor}) put(v);
  for (unsigned v : fields) put(v);
  for (unsigned v : le(content.size() << 3 | 1, 3)) put(v);  // raw, last
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Frames that break the format, although their blocks hold the declared
// content: both checks keep the format's rules, not only the size and hash.
TEST(StoreTest, frames_that_break_the_format_are_refused_whatever_they_hold) {
  constexpr unsigned kSingleSegment8 = 0xE0;  // single segment, eight-byte content size
  constexpr unsigned kSingleSegment4 = 0xA0;  // single segment, four-byte content size
  constexpr unsigned kSingleSegment1 = 0x20;  // single segment, one-byte content size
  constexpr unsigned kWindowed2 = 0x40;       // a window descriptor, two-byte content size (less 256)
  constexpr unsigned kWindow1KiB = 0x00;
  const auto four = text_bytes("abcd");
  const auto over_block = random_bytes((128 << 10) + 1, 7);
  const auto full_block = random_bytes(128 << 10, 8);
  const auto over_window = random_bytes(5000, 9);
  // "abcd" in a frame that declares `declared` bytes of content, then an
  // empty last block.
  const auto short_frame = [&](unsigned declared) {
    auto body = raw_frame(kSingleSegment1, {declared}, four);
    body[body.size() - 7] = std::byte{0x20};  // the block with "abcd" is not the last
    for (unsigned v : {0x01u, 0x00u, 0x00u}) body.push_back(static_cast<std::byte>(v));  // raw, empty, last
    return body;
  };
  auto two_frames = short_frame(8);
  const auto efgh = raw_frame(kSingleSegment1, {4}, text_bytes("efgh"));
  two_frames.insert(two_frames.end(), efgh.begin(), efgh.end());
  const auto eight = text_bytes("abcdefgh");
  auto windowed = le(5000 - 256, 2);
  windowed.insert(windowed.begin(), kWindow1KiB);
  struct Case {
    const char* name;
    std::vector<std::byte> body;
    const std::vector<std::byte>* content;
    bool accepted;
  };
  const Case cases[] = {
      // 2^64-1 is no real size: zstd reads it as none, and as the window of
      // a single-segment frame it is more than any decoder holds.
      {"content_size_2_64_minus_1", raw_frame(kSingleSegment8, le(~std::uint64_t{0}, 8), four), &four, false},
      {"raw_block_of_128_KiB_and_1", raw_frame(kSingleSegment4, le(over_block.size(), 4), over_block), &over_block,
       false},
      {"raw_block_over_a_1_KiB_window", raw_frame(kWindowed2, windowed, over_window), &over_window, false},
      {"raw_block_of_128_KiB", raw_frame(kSingleSegment4, le(full_block.size(), 4), full_block), &full_block, true},
      // zstd's streaming decoder takes a frame that declares more than its
      // blocks hold when its last block is empty.
      {"content_size_over_what_the_blocks_hold", short_frame(49), &four, false},
      {"content_size_over_what_the_first_of_two_frames_holds", two_frames, &eight, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hash = hash_of(*c.content);
    const auto whole = verify_chunk(c.body, hash, c.content->size());
    const auto pieces = verify_chunk_pieces(c.body, hash, c.content->size());
    if (c.accepted) {
      ASSERT_TRUE(whole) << whole.error().message();
      EXPECT_TRUE(std::ranges::equal(*whole, *c.content));
      EXPECT_TRUE(pieces) << pieces.error().message();
    } else {
      ASSERT_FALSE(whole) << "accepted";
      EXPECT_EQ(error_text(whole.error()), "chunk " + hash + ": not a valid zstd frame");
      ASSERT_FALSE(pieces) << "accepted";
      EXPECT_EQ(error_text(pieces.error()), "chunk " + hash + ": not a valid zstd frame");
    }
  }
}

// `content` compressed with a window of 2^`window_log` and long-distance
// matching, so that a repeat anywhere in the window becomes one match; with
// or without the content size in the header, which is then never a
// single-segment frame (the window descriptor stays).
std::vector<std::byte> compress_with_window(const std::vector<std::byte>& content, int window_log, bool content_size) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, window_log)));
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_enableLongDistanceMatching, 1)));
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, content_size ? 1 : 0)));
  std::vector<std::byte> out(ZSTD_compressBound(content.size()));
  const std::size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), content.data(), content.size());
  EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// 16 KiB of noise, 600 KiB of zeros, the same noise again and 500 KiB of
// zeros: the second copy is one match 616 KiB back, within a 2^20 window and
// beyond the history a decoder keeps for a window of 2^17 or 2^18 (the window
// and two blocks of 128 KiB). Over 2^20 in all, so the frame keeps its window
// descriptor even with its content size.
std::vector<std::byte> far_repeat() {
  const auto noise = random_bytes(16 << 10, 21);
  std::vector<std::byte> out(noise);
  out.resize(out.size() + (600 << 10));
  out.insert(out.end(), noise.begin(), noise.end());
  out.resize(out.size() + (500 << 10));
  return out;
}

// Pieces of a 64 KiB pool of noise, each repeated within 128 KiB: matches
// stay within a 2^17 window while the content runs to 1.2 MiB, so a decoder
// goes round its history many times.
std::vector<std::byte> near_repeats() {
  const auto pool = random_bytes(64 << 10, 22);
  std::mt19937_64 rng(23);
  std::vector<std::byte> out;
  while (out.size() < (1200 << 10)) {
    const std::size_t length = 1 + rng() % 4096;
    const std::size_t from = rng() % (pool.size() - length);
    out.insert(out.end(), pool.begin() + static_cast<std::ptrdiff_t>(from),
               pool.begin() + static_cast<std::ptrdiff_t>(from + length));
  }
  return out;
}

// Decoded straight into the content's room, a frame's whole content is its
// history, as in zstd's decoders that write to the caller's buffer: a frame
// made with a 2^20 window whose descriptor is rewritten to say less yields
// exactly its content, which its hash then proves. (`zstd -d`, which goes
// round a buffer of the declared window and two blocks, refuses it.) Matches
// that stay within a small window over a long content decode the same.
TEST(StoreTest, matches_reaching_past_the_declared_window_yield_the_content) {
  constexpr std::size_t kWindowDescriptor = 5;  // after the magic number and the frame header descriptor
  constexpr unsigned char kWindow2_17 = 7 << 3, kWindow2_18 = 8 << 3, kWindow2_20 = 10 << 3;
  const auto far = far_repeat();
  const auto near = near_repeats();
  struct Case {
    const char* name;
    const std::vector<std::byte>* content;
    int window_log;
    bool content_size;
    std::optional<unsigned char> descriptor;  // rewritten to this
  };
  const Case cases[] = {
      {"far_match_in_its_2_20_window", &far, 20, true, std::nullopt},
      {"far_match_under_a_2_17_window", &far, 20, true, kWindow2_17},
      {"far_match_under_a_2_18_window", &far, 20, true, kWindow2_18},
      {"far_match_under_a_2_18_window_no_content_size", &far, 20, false, kWindow2_18},
      {"far_match_under_a_2_20_window_no_content_size", &far, 20, false, kWindow2_20},
      {"near_matches_round_a_2_17_window", &near, 17, true, std::nullopt},
      {"near_matches_round_a_2_17_window_no_content_size", &near, 17, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = compress_with_window(*c.content, c.window_log, c.content_size);
    ASSERT_GT(body.size(), kWindowDescriptor);
    ASSERT_EQ(static_cast<unsigned>(body[4]) & 0x20, 0u) << "a single-segment frame has no window descriptor";
    ASSERT_EQ(static_cast<unsigned>(body[kWindowDescriptor]), static_cast<unsigned>((c.window_log - 10) << 3));
    if (c.content == &far) {
      ASSERT_LT(body.size(), 24u << 10) << "the repeat is not one match";
    }
    if (c.descriptor) body[kWindowDescriptor] = static_cast<std::byte>(*c.descriptor);

    const std::string hash = hash_of(*c.content);
    const auto whole = verify_chunk(body, hash, c.content->size());
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_TRUE(std::ranges::equal(*whole, *c.content));
    const auto pieces = verify_chunk_pieces(body, hash, c.content->size());
    EXPECT_TRUE(pieces) << pieces.error().message();
  }
}

// A frame's history is its own content only: a second frame whose match
// reaches back into the first frame's content (made against that content as
// a prefix) is refused, although those bytes lie just before it in the room.
TEST(StoreTest, a_match_reaching_into_the_frame_before_is_refused) {
  const auto noise = random_bytes(16 << 10, 24);
  auto first = compress_chunk(noise);
  ASSERT_TRUE(first) << first.error().message();
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_refPrefix(cctx.get(), noise.data(), noise.size())));
  // The same bytes again, elsewhere: content that overlaps the prefix would
  // have the compressor drop the prefix.
  const std::vector<std::byte> again = noise;
  std::vector<std::byte> second(ZSTD_compressBound(again.size()));
  const std::size_t n = ZSTD_compress2(cctx.get(), second.data(), second.size(), again.data(), again.size());
  ASSERT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
  second.resize(n);
  ASSERT_LT(second.size(), 1u << 10) << "the repeat is not a match into the prefix";
  {
    // With that prefix, as its maker meant it, the frame is sound.
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    ASSERT_FALSE(ZSTD_isError(ZSTD_DCtx_refPrefix(dctx.get(), noise.data(), noise.size())));
    std::vector<std::byte> back(noise.size());
    const std::size_t m = ZSTD_decompressDCtx(dctx.get(), back.data(), back.size(), second.data(), second.size());
    ASSERT_FALSE(ZSTD_isError(m)) << ZSTD_getErrorName(m);
    ASSERT_EQ(back, noise);
  }

  std::vector<std::byte> body = std::move(*first);
  body.insert(body.end(), second.begin(), second.end());
  std::vector<std::byte> content = noise;
  content.insert(content.end(), noise.begin(), noise.end());
  const std::string hash = hash_of(content);
  const auto whole = verify_chunk(body, hash, content.size());
  ASSERT_FALSE(whole) << "accepted";
  EXPECT_EQ(error_text(whole.error()), "chunk " + hash + ": not a valid zstd frame");
  const auto pieces = verify_chunk_pieces(body, hash, content.size());
  ASSERT_FALSE(pieces) << "accepted";
  EXPECT_EQ(error_text(pieces.error()), "chunk " + hash + ": not a valid zstd frame");
}

// A frame whose header declares `declared` bytes of content but holds one raw
// block of four: the decoder's bound is the declared size.
std::vector<std::byte> frame_declaring(std::uint64_t declared) {
  std::vector<std::byte> out;
  auto put = [&](unsigned v) { out.push_back(static_cast<std::byte>(v)); };
  for (unsigned v : {0x28u, 0xB5u, 0x2Fu, 0xFDu}) put(v);  // magic
  put(0xE0);  // single segment, eight-byte content size, no checksum, no dictionary
  for (int i = 0; i < 8; ++i) put(static_cast<unsigned>(declared >> (8 * i)) & 0xff);
  for (unsigned v : {0x21u, 0x00u, 0x00u}) put(v);  // last block, raw, four bytes
  for (unsigned v : {'a', 'b', 'c', 'd'}) put(v);
  return out;
}

// Sizes no vector can hold are refused before anything is allocated, so
// this runs under AddressSanitizer too. The largest is the largest a frame
// can declare: the two above it stand for an unknown size and an error.
TEST(StoreTest, a_size_beyond_what_memory_can_hold_is_out_of_memory_from_both_checks) {
  const std::string hash(64, '0');
  for (const std::uint64_t size :
       {std::uint64_t{1} << 63, (std::uint64_t{1} << 63) + 4, std::numeric_limits<std::uint64_t>::max() - 2}) {
    SCOPED_TRACE(size);
    const auto body = frame_declaring(size);
    const std::string expected =
        "chunk " + hash + ": out of memory (" + std::to_string(size) + " bytes for its content)";
    const auto whole = verify_chunk(body, hash, size);
    ASSERT_FALSE(whole);
    ASSERT_TRUE(whole.error().is<DepotError::Other>()) << whole.error().message();
    EXPECT_EQ(whole.error().message(), expected);
    const auto pieces = verify_chunk_pieces(body, hash, size);
    ASSERT_FALSE(pieces);
    EXPECT_EQ(pieces.error().message(), expected);
  }
}

// gcc announces AddressSanitizer with a macro, clang as a feature.
#if defined(__SANITIZE_ADDRESS__)
#define VELMARIX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMARIX_UNDER_ASAN 1
#endif
#endif

TEST(StoreTest, content_that_cannot_be_allocated_is_out_of_memory_not_a_corrupt_chunk) {
#if defined(VELMARIX_UNDER_ASAN)
  // AddressSanitizer ends the process on a failed allocation instead of
  // throwing, whatever its options say.
  GTEST_SKIP() << "a failed allocation is fatal under AddressSanitizer";
#endif
  // Far beyond any address space, far below what the slack test refuses.
  const std::uint64_t huge = std::uint64_t{1} << 60;
  const std::string hash(64, '0');
  auto got = verify_chunk(frame_declaring(huge), hash, huge);
  ASSERT_FALSE(got);
  const auto* other = got.error().get_if<DepotError::Other>();
  ASSERT_NE(other, nullptr) << got.error().message();
  EXPECT_EQ(other->text, "chunk " + hash + ": out of memory (1152921504606846976 bytes for its content)");

  // The same frame with a size it can be held in is judged on its bytes.
  got = verify_chunk(frame_declaring(huge), hash, 4);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<DepotError::Integrity>()) << got.error().message();
}

}  // namespace
}  // namespace velmarix::content
