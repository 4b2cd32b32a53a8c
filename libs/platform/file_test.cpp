/*
 * Tests of File covering several cases: positioned writes from eight threads at once, a gathered
 * write of many pieces at an offset, how each open mode treats a missing, existing or folder path,
 * the capped whole-file read by path and by folder name, mapped reads across windows, and a mapped
 * read whose file is cut short while it runs. Each test works in its own TempDir, writes through
 * one handle and then reads the bytes back to compare. Calls returning an error code succeed when
 * it is false, hence the ASSERT_FALSE checks.
 */
#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::platform {
namespace {

TEST(File, positioned_writes_from_many_threads_land_at_their_offsets) {
  testing::TempDir tmp;
  auto file = File::open_read_write(tmp.path() / "pieces");
  ASSERT_TRUE(file);
  constexpr std::size_t kPiece = 64 * 1024;
  constexpr int kThreads = 8;
  constexpr int kPiecesEach = 16;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kPiecesEach; ++i) {
        // Interleaved pieces, so neighbouring offsets come from different threads.
        const std::size_t index = static_cast<std::size_t>(i * kThreads + t);
        // Every byte of a piece holds its index, so the first and last byte read back name the
        // piece found there; thread 3 at i = 2 writes index 19 at offset 19 × 65536.
        std::vector<std::byte> piece(kPiece, static_cast<std::byte>(index));
        ASSERT_FALSE(file->write_at(index * kPiece, piece));
      }
    });
  }
  for (auto& w : workers) w.join();
  // 64 KiB × 8 threads × 16 pieces = 8 MiB; no write may be lost or land past the end.
  ASSERT_EQ(file->size().value(), kPiece * kThreads * kPiecesEach);
  ASSERT_FALSE(file->flush_data());

  std::vector<std::byte> back(kPiece);
  for (std::size_t index = 0; index < kThreads * kPiecesEach; ++index) {
    // read_at returns the count it read; each piece comes back whole.
    ASSERT_EQ(file->read_at(index * kPiece, back).value(), kPiece);
    ASSERT_EQ(back.front(), static_cast<std::byte>(index));
    ASSERT_EQ(back.back(), static_cast<std::byte>(index));
  }
  // A read past the end returns what is there.
  EXPECT_EQ(file->read_at(kPiece * kThreads * kPiecesEach - 10, back).value(), 10u);
}

TEST(File, pieces_written_at_an_offset_land_as_their_concatenation_would) {
  // More pieces than one system call takes, some of them empty.
  testing::TempDir tmp;
  auto file = File::open_read_write(tmp.path() / "pieces");
  ASSERT_TRUE(file);
  std::vector<std::vector<std::byte>> pieces(2500);
  std::vector<std::byte> joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Piece i is empty when i is a multiple of 7 and otherwise holds i % 50 + 1 bytes of value i:
    // i = 7 gives nothing, i = 8 gives 9 bytes of 8.
    pieces[i].assign(i % 7 == 0 ? 0 : i % 50 + 1, static_cast<std::byte>(i));
    joined.insert(joined.end(), pieces[i].begin(), pieces[i].end());
  }
  std::vector<std::span<const std::byte>> spans(pieces.begin(), pieces.end());
  // 100 bytes of 0xee go first, so bytes 0 to 9 must survive the write at offset 10 and the rest
  // is overwritten.
  ASSERT_FALSE(file->write_at(0, std::vector<std::byte>(100, std::byte{0xee})));
  ASSERT_FALSE(file->write_pieces_at(10, spans));

  std::vector<std::byte> back(joined.size() + 20);
  // The buffer is 20 bytes longer than the file, so the short count proves the file ends exactly
  // at 10 + joined.size().
  ASSERT_EQ(file->read_at(0, back).value(), joined.size() + 10);
  EXPECT_EQ(back[9], std::byte{0xee});
  EXPECT_TRUE(std::equal(joined.begin(), joined.end(), back.begin() + 10));
  EXPECT_FALSE(file->write_pieces_at(0, {})) << "nothing to write is no error";
}

TEST(File, open_modes) {
  testing::TempDir tmp;
  const auto p = tmp.path() / "f";
  // A missing path and a folder fail with distinct errors, not with one generic failure.
  EXPECT_EQ(File::open_read(p).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(File::open_read(tmp.path()).error(), std::errc::is_a_directory);
  {
    auto w = File::create_write(p);
    ASSERT_TRUE(w);
    const std::byte data[] = {std::byte{1}, std::byte{2}, std::byte{3}};
    ASSERT_FALSE(w->write_all(data));
    ASSERT_FALSE(w->close());
  }
  auto rw = File::open_read_write(p);  // not truncated
  EXPECT_EQ(rw->size().value(), 3u);
  // The shrink to one byte is seen through the separate read handle opened next: one byte, then 0
  // at the end.
  ASSERT_FALSE(rw->set_size(1));
  std::byte buf[8];
  auto r = File::open_read(p);
  EXPECT_EQ(r->read(buf).value(), 1u);
  EXPECT_EQ(r->read(buf).value(), 0u);
  // create_write empties an existing file, unlike open_read_write above.
  EXPECT_EQ(File::create_write(p)->size().value(), 0u);
}

TEST(File, a_small_file_is_read_whole_up_to_its_cap_and_refused_past_it_unread) {
  testing::TempDir tmp;
  const auto folder = Folder::open(tmp.path()).value();
  constexpr std::uint64_t kCap = 20'000;  // over one read's buffer
  // A terabyte: sparse, and never read.
  for (const std::uint64_t size : {std::uint64_t{0}, kCap - 1, kCap, kCap + 1, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(size);
    const auto path = tmp.path() / "f";
    // At most kCap + 1 bytes are written; set_size then extends the file, so the terabyte case
    // costs no disk space.
    std::string content(std::min<std::uint64_t>(size, kCap + 1), 'x');
    // A letter every 7th byte makes a block read twice or out of order show as a mismatch.
    for (std::size_t i = 0; i < content.size(); i += 7) content[i] = static_cast<char>('a' + i % 26);
    {
      auto w = File::create_write(path).value();
      ASSERT_FALSE(w.write_all(std::as_bytes(std::span(content))));
      ASSERT_FALSE(w.set_size(size));
    }
    auto by_path = read_small_file(path, kCap);
    auto by_name = folder.read_small_file("f", kCap);
    // Past the cap both readers fail the same way; at or under it both return the exact content.
    if (size > kCap) {
      EXPECT_EQ(by_path.error(), std::errc::file_too_large);
      EXPECT_EQ(by_name.error(), std::errc::file_too_large);
    } else {
      EXPECT_EQ(by_path.value(), content);
      EXPECT_EQ(by_name.value(), content);
    }
  }
}

TEST(File, a_mapped_read_shows_every_byte_in_order_across_windows) {
  testing::TempDir tmp;
  // Sparse: past the first 64 MiB window without writing 64 MiB.
  const std::uint64_t size = (std::uint64_t{64} << 20) + 5;
  auto file = File::open_read_write(tmp.path() / "sparse");
  ASSERT_TRUE(file);
  ASSERT_FALSE(file->set_size(size));
  const std::string head = "head", tail = "tail!";
  ASSERT_FALSE(file->write_at(0, std::as_bytes(std::span(head))));
  ASSERT_FALSE(file->write_at(size - tail.size(), std::as_bytes(std::span(tail))));

  std::string seen_head, seen_tail;
  std::uint64_t total = 0;
  std::size_t pieces = 0;
  ASSERT_FALSE(file->read_mapped([&](std::span<const std::byte> piece) {
    // The head is taken from the first piece and the tail from the piece that brings the total to
    // size.
    if (total == 0) seen_head.assign(reinterpret_cast<const char*>(piece.data()), head.size());
    total += piece.size();
    ++pieces;
    if (total == size)
      seen_tail.assign(reinterpret_cast<const char*>(piece.data() + piece.size() - tail.size()), tail.size());
  }));
  EXPECT_EQ(total, size);
  // Two pieces show the file was mapped in windows, not all at once.
  EXPECT_EQ(pieces, 2u);
  EXPECT_EQ(seen_head, head);
  EXPECT_EQ(seen_tail, tail);

  auto empty = File::create_write(tmp.path() / "empty");
  ASSERT_TRUE(empty);
  bool visited = false;
  // An empty file maps nothing and never calls the callback.
  ASSERT_FALSE(File::open_read(tmp.path() / "empty")->read_mapped([&](auto) { visited = true; }));
  EXPECT_FALSE(visited);
}

// Another process cutting a file short while it is read must not end ours.
TEST(File, a_file_cut_short_during_a_mapped_read_is_an_io_error) {
  testing::TempDir tmp;
  const auto p = tmp.path() / "shrinks";
  const std::vector<std::byte> content(1 << 20, std::byte{7});
  ASSERT_FALSE(File::create_write(p)->write_all(content));
  auto reader = File::open_read(p);
  auto cutter = File::open_read_write(p);
  ASSERT_TRUE(reader && cutter);
  // volatile keeps the page reads in the loop from being dropped.
  volatile unsigned sum = 0;
  // Twice: the first caught fault must leave the second one caught too.
  for (int round = 0; round < 2; ++round) {
    // The previous round cut the file to zero, so its content is restored first.
    ASSERT_FALSE(cutter->write_at(0, content));
    auto ec = reader->read_mapped([&](std::span<const std::byte> piece) {
      (void)cutter->set_size(0);
      // A step of 4096 touches one byte per page.
      for (std::size_t i = 0; i < piece.size(); i += 4096) sum = sum + static_cast<unsigned>(piece[i]);
    });
    EXPECT_EQ(ec, std::make_error_code(std::errc::io_error)) << round;
  }
  // After two caught faults a normal mapped read still sees every byte.
  ASSERT_FALSE(cutter->write_at(0, content));
  std::uint64_t total = 0;
  EXPECT_FALSE(reader->read_mapped([&](std::span<const std::byte> piece) { total += piece.size(); }));
  EXPECT_EQ(total, content.size());
}

}  // namespace
}  // namespace velmarix::platform
