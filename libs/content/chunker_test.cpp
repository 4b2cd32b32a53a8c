/*
 * Checks FastCdc against vector files read from the fastcdc test-data directory. These cover the
 * gear table, the mask table, the mask chosen for an average, and the exact chunk lists of
 * published and production-size cases. Each case is cut in memory with split and again through
 * StreamChunker with reads of irregular sizes, and both must agree. Inputs are built from JSON
 * descriptions: fixture files, zero runs, or a splitmix64 stream. Further tests cover exact
 * coverage of the input, a read error in the middle of a stream, and parameter sets that create
 * must refuse.
 */
#include "content/chunker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "base/blake3.hpp"

namespace velmarix::content {
namespace {

using Json = nlohmann::json;
using Bytes = std::vector<std::byte>;

// The directory comes from the VELMARIX_TESTDATA_DIR macro given at build time.
const std::filesystem::path kVectors = std::filesystem::path(VELMARIX_TESTDATA_DIR) / "fastcdc";

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses make this a variable definition rather than a function declaration.
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Bytes out(raw.size());
  // An empty file gives an empty vector, whose data() is not copied from.
  if (!raw.empty()) std::memcpy(out.data(), raw.data(), raw.size());
  return out;
}

Json read_json(const char* name) {
  std::ifstream in(kVectors / name);
  // EXPECT rather than ASSERT: ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(in.is_open()) << "missing test vectors: " << (kVectors / name);
  return Json::parse(in);
}

std::vector<std::uint64_t> read_hex_lines(const char* name) {
  std::ifstream in(kVectors / name);
  EXPECT_TRUE(in.is_open()) << "missing test vectors: " << (kVectors / name);
  std::vector<std::uint64_t> out;
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines, such as one after a final newline, are skipped; each other line is one 64-bit
    // hexadecimal entry.
    if (!line.empty()) out.push_back(std::stoull(line, nullptr, 16));
  }
  return out;
}

FastCdc make(const ChunkerParams& p) {
  auto cdc = FastCdc::create(p);
  // The streamed message is only evaluated when the check fails, so error() is only reached on a
  // failed Result.
  EXPECT_TRUE(cdc.has_value()) << cdc.error().message();
  return *cdc;
}

// Reads `data` in reads whose sizes come from `read_size` (each at least 1).
StreamChunker::Reader reader_over(const Bytes& data, std::function<std::size_t()> read_size) {
  // The cursor lives in a shared_ptr so that every copy of the returned std::function advances one
  // position; the lambda keeps a reference to data, which must outlive the chunker.
  auto pos = std::make_shared<std::size_t>(0);
  return [&data, pos, read_size](std::span<std::byte> into) -> std::expected<std::size_t, std::error_code> {
    // The read size is the smallest of the buffer room, the bytes left and the pattern's size. It
    // is 0 only once the data is used up, which the chunker takes as end of input.
    std::size_t n = std::min({into.size(), data.size() - *pos, read_size()});
    if (n > 0) std::memcpy(into.data(), data.data() + *pos, n);  // an empty input has no data() to copy from
    *pos += n;
    return n;
  };
}

// Drives a chunker to its end and collects each chunk's offset, length and gear hash, optionally
// with the BLAKE3 of each chunk's bytes.
std::vector<ChunkBounds> stream_all(const FastCdc& cdc, StreamChunker::Reader reader,
                                    std::vector<std::string>* blake3 = nullptr) {
  StreamChunker chunker(cdc, std::move(reader));
  std::vector<ChunkBounds> out;
  for (;;) {
    auto chunk = chunker.next();
    EXPECT_TRUE(chunk.has_value());
    // Stops on an error, already recorded as a failure, or on nullopt at the end of input.
    if (!chunk || !*chunk) break;
    out.push_back({(*chunk)->offset, (*chunk)->data.size(), (*chunk)->hash});
    // The hash is taken now because the chunk's span points into the chunker's buffer and is only
    // valid until the next call of next().
    if (blake3) blake3->push_back(base::blake3_hex((*chunk)->data));
  }
  return out;
}

// The JSON key normalization maps to level; a missing seed means 0, the seed every build uses.
ChunkerParams params_of(const Json& c) {
  return {c["min"].get<std::uint32_t>(), c["avg"].get<std::uint32_t>(), c["max"].get<std::uint32_t>(),
          c["normalization"].get<unsigned>(), c.value("seed", std::uint64_t{0})};
}

// The generator the derived production vectors are described with.
Bytes splitmix64(std::uint64_t seed, std::size_t skip, std::size_t length) {
  // Produces whole 8-byte words and then keeps the bytes from skip to skip plus length. For
  // example, skip 3 and length 10 need 13 bytes, so two words (16 bytes) are made and bytes 3 to
  // 12 kept; the extra 8 reserved covers that overshoot.
  Bytes out;
  out.reserve(skip + length + 8);
  std::uint64_t state = seed;
  while (out.size() < skip + length) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    // Each word is emitted low byte first.
    for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::byte>(z >> (8 * k)));
  }
  return Bytes(out.begin() + static_cast<std::ptrdiff_t>(skip),
               out.begin() + static_cast<std::ptrdiff_t>(skip + length));
}

// A case gives either one input part or a list of parts, joined in order.
Bytes input_of(const Json& c) {
  Bytes data;
  auto add = [&](const Json& part) {
    const std::string kind = part["kind"];
    if (kind == "fixture") {
      Bytes f = read_file(kVectors / part["file"].get<std::string>());
      data.insert(data.end(), f.begin(), f.end());
    } else if (kind == "zeros") {
      // resize value-initialises the new std::byte elements, so this appends length zero bytes.
      data.resize(data.size() + part["length"].get<std::size_t>());
    } else if (kind == "splitmix64") {
      Bytes r = splitmix64(part["seed"], part.value("skip", std::size_t{0}), part["length"]);
      data.insert(data.end(), r.begin(), r.end());
    } else {
      ADD_FAILURE() << "unknown input kind " << kind;
    }
  };
  if (c.contains("parts")) {
    for (const auto& part : c["parts"]) add(part);
  } else {
    add(c["input"]);
  }
  return data;
}

// Checks one vector case, in memory and streamed with reads of awkward sizes.
void check_case(const Json& c, const ChunkerParams& params) {
  // Names the case in every failure message that follows.
  SCOPED_TRACE(c["name"].get<std::string>());
  const Bytes data = input_of(c);
  const FastCdc cdc = make(params);
  std::vector<ChunkBounds> want;
  for (const auto& w : c["chunks"]) {
    // The gear hash is stored as a decimal string and parsed with stoull's default base 10.
    want.push_back({w["offset"], w["length"], std::stoull(w["hash"].get<std::string>())});
  }
  const auto got = cdc.split(data);
  EXPECT_EQ(got, want);
  // Bounded by both lists, so a count mismatch already reported above cannot index past either
  // list.
  for (std::size_t i = 0; i < got.size() && i < c["chunks"].size(); ++i) {
    const auto& w = c["chunks"][i];
    if (w.contains("blake3")) {
      EXPECT_EQ(base::blake3_hex(std::span(data).subspan(got[i].offset, got[i].length)), w["blake3"].get<std::string>())
          << i;
    }
  }

  std::mt19937 rng(7);
  std::vector<std::string> streamed_hashes;
  // Reads of 1 to 70000 bytes from a fixed seed vary against the buffer size, yet every failure
  // can be reproduced.
  EXPECT_EQ(stream_all(cdc, reader_over(data, [&] { return std::size_t{1} + rng() % 70000; }), &streamed_hashes), want);
  for (std::size_t i = 0; i < streamed_hashes.size() && i < c["chunks"].size(); ++i) {
    const auto& w = c["chunks"][i];
    if (w.contains("blake3")) {
      EXPECT_EQ(streamed_hashes[i], w["blake3"].get<std::string>()) << i;
    }
  }
}

TEST(FastCdc, gear_table_is_the_md5_derived_one) {
  const auto gear = read_hex_lines("gear.txt");
  const auto gear_ls = read_hex_lines("gear_ls.txt");
  // Sizes are asserted first, so the loop below never indexes past a short file.
  ASSERT_EQ(gear.size(), 256u);
  ASSERT_EQ(gear_ls.size(), 256u);
  const auto& table = fastcdc_gear_table();
  for (std::size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(table[i], gear[i]) << i;
    // gear_ls.txt holds each entry shifted left by one, which with seed 0 is what the chunker
    // keeps in its gear_ls_ table.
    EXPECT_EQ(table[i] << 1, gear_ls[i]) << i;
  }
}

TEST(FastCdc, masks_match_the_table_and_carry_their_number_of_bits) {
  std::ifstream in(kVectors / "masks.txt");
  unsigned index = 0;
  std::string hex;
  int seen = 0;
  // Each line holds a bit count and a hexadecimal mask; every mask must match the table and have
  // exactly that many one-bits.
  while (in >> index >> hex) {
    const std::uint64_t want = std::stoull(hex, nullptr, 16);
    EXPECT_EQ(fastcdc_mask(index), want) << index;
    EXPECT_EQ(std::popcount(fastcdc_mask(index)), static_cast<int>(index));
    ++seen;
  }
  // 21 lines, one for each mask from 5 to 25 bits.
  EXPECT_EQ(seen, 21);
}

TEST(FastCdc, bits_and_mask_choice_follow_the_average) {
  const Json v = read_json("expected.json");
  for (const auto& c : v["bits_cases"]) {
    // The vectors fix the rounding to nearest rather than floor.
    EXPECT_EQ(fastcdc_bits(c["avg"]), c["bits"].get<unsigned>()) << c["avg"];
  }
  auto check_masks = [](const Json& c) {
    FastCdc cdc = make(params_of(c));
    EXPECT_EQ(cdc.mask_strict(), fastcdc_mask(c["mask_before_center_index"])) << c.dump();
    EXPECT_EQ(cdc.mask_loose(), fastcdc_mask(c["mask_after_center_index"])) << c.dump();
  };
  for (const auto& c : v["mask_cases"]) check_masks(c);
  check_masks(v["production"]);
  // avg 1048576 is 2^20, so bits is 20 and level 1 gives 21 bits before the average and 19 after;
  // these literals are those two table entries.
  EXPECT_EQ(make(kBuildChunking).mask_strict(), 0x0000d91767537000u);
  EXPECT_EQ(make(kBuildChunking).mask_loose(), 0x0000d91707537000u);
}

TEST(FastCdc, every_published_case_in_memory_and_streamed) {
  const Json v = read_json("expected.json");
  // A vector file with fewer than seven cases fails here rather than passing with little checked.
  ASSERT_GE(v["cases"].size(), 7u);
  for (const auto& c : v["cases"]) check_case(c, params_of(c));
}

TEST(FastCdc, production_sizes_in_memory_and_streamed) {
  const Json v = read_json("derived_production.json");
  const ChunkerParams p = params_of(v["parameters"]);
  // The derived cases are only meaningful for the sizes builds use, so the file must describe
  // kBuildChunking.
  ASSERT_EQ(p.min, kBuildChunking.min);
  ASSERT_EQ(p.avg, kBuildChunking.avg);
  ASSERT_EQ(p.max, kBuildChunking.max);
  ASSERT_EQ(p.level, kBuildChunking.level);
  for (const auto& c : v["cases"]) check_case(c, kBuildChunking);
}

TEST(FastCdc, chunks_cover_the_input_exactly) {
  const Bytes fixture = read_file(kVectors / "SekienAkashita.jpg");
  // With an odd max of 65535 the limit falls on a lone last byte. The inputs are empty (no
  // chunks), shorter than min, 50000 zeros, the fixture, and a prefix of exactly min bytes, which
  // must come back as one whole chunk.
  const FastCdc cdc = make({4096, 16384, 65535, 1});
  const std::vector<Bytes> inputs = {
      {}, Bytes(10), Bytes(50000), fixture, Bytes(fixture.begin(), fixture.begin() + 4096)};
  for (const Bytes& data : inputs) {
    SCOPED_TRACE(data.size());
    const auto chunks = cdc.split(data);
    std::uint64_t next = 0;
    for (const auto& c : chunks) {
      EXPECT_EQ(c.offset, next);
      EXPECT_GT(c.length, 0u);
      EXPECT_LE(c.length, 65535u);
      next += c.length;
    }
    EXPECT_EQ(next, data.size());
    // Reads of 2^30 bytes always fill all the room left in the buffer.
    EXPECT_EQ(stream_all(cdc, reader_over(data, [] { return std::size_t{1} << 30; })), chunks);
  }
}

TEST(StreamChunker, agrees_with_memory_whatever_the_read_sizes) {
  // Random data with zero runs, so that cuts at the maximum, cuts found by the
  // hash and an odd tail all occur within a few windows.
  Bytes data = splitmix64(99, 0, 3'000'001);
  std::fill(data.begin() + 400'000, data.begin() + 700'000, std::byte{0});
  const FastCdc cdc = make({4096, 16384, 65536, 1});
  const auto want = cdc.split(data);
  // More than 100 chunks means the buffer is refilled and shifted many times.
  ASSERT_GT(want.size(), 100u);

  // The random pattern captures rng by reference, so its sequence runs on across calls.
  std::mt19937 rng(3);
  struct Pattern {
    const char* name;
    std::function<std::size_t()> read_size;
  };
  const Pattern patterns[] = {
      {"one byte", [] { return std::size_t{1}; }},
      {"odd", [] { return std::size_t{4093}; }},
      {"random", [&] { return std::size_t{1} + rng() % 100000; }},
      {"whole buffer", [] { return std::size_t{1} << 30; }},
  };
  for (const auto& p : patterns) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(stream_all(cdc, reader_over(data, p.read_size)), want);
  }
}

TEST(StreamChunker, read_error_is_returned_and_ends_the_stream) {
  const Bytes data = splitmix64(5, 0, 400000);
  // The inner reader gives 50000 bytes per call, and the wrapper fails the fourth call without
  // calling it.
  auto inner = reader_over(data, [] { return std::size_t{50000}; });
  int calls = 0;
  StreamChunker chunker(make({4096, 16384, 65536, 1}),
                        [&](std::span<std::byte> into) -> std::expected<std::size_t, std::error_code> {
                          if (++calls == 4) return std::unexpected(std::make_error_code(std::errc::io_error));
                          return inner(into);
                        });
  std::uint64_t handed_out = 0;
  std::optional<std::error_code> error;
  // The bound of 100 calls keeps a chunker that never reports the error from looping forever.
  for (int i = 0; i < 100 && !error; ++i) {
    auto chunk = chunker.next();
    if (!chunk) {
      error = chunk.error();
    } else {
      ASSERT_TRUE(chunk->has_value()) << "stream ended without reporting the read error";
      handed_out += (*chunk)->data.size();
    }
  }
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, std::errc::io_error);
  // Before the failing fourth read the 65536-byte buffer took at most 50000 + 15536 + 50000 =
  // 115536 bytes, and bytes still buffered at the error are dropped, so under 150000 can be handed
  // out.
  EXPECT_LT(handed_out, 150000u);
  // After the error the chunker is spent: it gives nullopt, not a second error.
  auto after = chunker.next();
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());
}

TEST(FastCdc, refuses_parameters_the_masks_cannot_serve) {
  // The last case has max 33554432, twice the largest max create accepts.
  const ChunkerParams bad[] = {
      {32, 256, 1024, 1},       // min too small
      {64, 128, 1024, 1},       // avg too small
      {64, 256, 512, 1},        // max too small
      {4096, 2048, 65536, 1},   // min above avg
      {4096, 16384, 8192, 1},   // avg above max
      {4096, 16384, 65536, 4},  // level beyond the table
      {64, 256, 33554432, 1},   // max too large
  };
  for (const auto& p : bad) {
    auto cdc = FastCdc::create(p);
    ASSERT_FALSE(cdc.has_value()) << p.min << " " << p.avg << " " << p.max << " " << p.level;
    // Every refusal is of the Other kind.
    EXPECT_TRUE(cdc.error().is<DepotError::Other>());
  }
}

}  // namespace
}  // namespace velmarix::content
