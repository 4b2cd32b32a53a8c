/*
 * Tests chunk_file on files written into a temporary folder. They check where chunks are cut, each
 * chunk's hash and stored size, the whole-file hash and the byte counter. They also check that
 * anything but a regular file is refused without blocking, that a failed read is reported as a
 * chunking failure, and that cancelling stops a file with content but not an empty one. The
 * fixture writes bytes under a name and returns the path, and random_data gives the same bytes for
 * the same seed, so the expected cut points do not change between runs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "base/blake3.hpp"
#include "publish/build.hpp"
#include "content/store.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::publish {
namespace {

namespace fs = std::filesystem;

class ChunkFile : public ::testing::Test {
 protected:
  // Each call replaces any earlier file of that name, so the table's cases can all reuse "f".
  fs::path write(const std::string& name, const std::vector<std::byte>& data) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return dir_ / name;
  }
  platform::testing::TempDir tmp_;
  // Initialized from tmp_, so it must stay declared after tmp_: members are built in declaration
  // order.
  const fs::path dir_ = tmp_.path();
};

std::vector<std::byte> random_data(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::byte> out(n);
  for (auto& b : out) b = static_cast<std::byte>(rng());
  return out;
}

TEST_F(ChunkFile, cuts_hashes_and_measures_every_chunk) {
  struct Case {
    const char* name;
    std::vector<std::byte> data;
    std::vector<std::uint64_t> sizes;  // empty: only check the covering
  };
  // The zero case shows the maximum cut: 5 << 20 = 5242880 bytes become 4194304 + 1048576.
  const Case cases[] = {
      {"empty", {}, {}},
      {"at most min is one chunk", random_data(262144, 1), {262144}},
      {"zeros are cut at the maximum", std::vector<std::byte>(5 << 20), {4194304, 1048576}},
      {"random content", random_data(9 << 20, 2), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = write("f", c.data);
    // Starting at 7 rather than 0 lets the check below prove that chunk_file adds to the counter
    // instead of storing into it.
    std::atomic<std::uint64_t> read{7};
    auto got = chunk_file(path, read, nullptr);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->size, c.data.size());
    EXPECT_EQ(read.load(), 7 + c.data.size());
    EXPECT_EQ(got->hash, base::blake3_hex(c.data));
    // The empty file must give an empty chunk list. For random content the cut points are not
    // fixed, so that case only asks for more than three chunks.
    if (!c.sizes.empty() || c.data.empty()) {
      std::vector<std::uint64_t> sizes;
      for (const auto& e : got->chunks) sizes.push_back(e.size);
      EXPECT_EQ(sizes, c.sizes);
    } else {
      EXPECT_GT(got->chunks.size(), 3u);
    }
    // Walking the chunks in order, with each slice checked against its hash and stored size and
    // the offsets ending at the file size, proves that the chunks cover the file without gap or
    // overlap.
    std::uint64_t offset = 0;
    for (const auto& e : got->chunks) {
      const auto slice = std::span(c.data).subspan(offset, e.size);
      EXPECT_EQ(e.hash, base::blake3_hex(slice));
      EXPECT_EQ(e.stored_size, content::compress_chunk(slice)->size());
      offset += e.size;
    }
    EXPECT_EQ(offset, c.data.size());
  }
}

// The symlink to the pipe fails with ELOOP because the open does not follow links. The pipe itself
// opens without waiting and is refused by the kind check. The missing path fails at the open with
// ENOENT.
TEST_F(ChunkFile, refuses_what_is_not_a_regular_file_without_waiting) {
  // A pipe with no writer would block a plain open, and a read would wait
  // forever once one appeared.
  const fs::path pipe = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink("pipe", dir_ / "link");
  struct Case {
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {pipe, "i/o error on " + pipe.string() + ": not a regular file"},
      {dir_ / "link", "i/o error on " + (dir_ / "link").string() + ": Too many levels of symbolic links"},
      {dir_ / "missing", "i/o error on " + (dir_ / "missing").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    std::atomic<std::uint64_t> read{0};
    auto got = chunk_file(c.path, read, nullptr);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST_F(ChunkFile, read_error_is_reported_as_chunking_failed) {
  // Reading this process's memory at offset 0 fails: nothing is mapped there.
  std::atomic<std::uint64_t> read{0};
  auto got = chunk_file("/proc/self/mem", read, nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "i/o error on /proc/self/mem: chunking failed: Input/output error");
  // The chunking category takes its conditions from the system category, so the wrapped EIO still
  // compares equal to std::errc::io_error.
  EXPECT_EQ(got.error().cause(), std::errc::io_error);
}

// The flag is read only after the chunker yields a chunk. A file with content therefore stops
// before any byte is counted, while an empty file reaches its end first and succeeds.
TEST_F(ChunkFile, cancel_stops_a_file_with_content_but_not_an_empty_one) {
  std::atomic<bool> cancel{true};
  std::atomic<std::uint64_t> read{0};
  auto full = chunk_file(write("full", random_data(1000, 3)), read, &cancel);
  ASSERT_FALSE(full.has_value());
  EXPECT_TRUE(full.error().is<content::DepotError::Cancelled>());
  EXPECT_EQ(read.load(), 0u);
  EXPECT_TRUE(chunk_file(write("empty", {}), read, &cancel).has_value());
}

}  // namespace
}  // namespace velmarix::publish
