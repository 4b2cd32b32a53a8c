#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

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
        std::vector<std::byte> piece(kPiece, static_cast<std::byte>(index));
        ASSERT_FALSE(file->write_at(index * kPiece, piece));
      }
    });
  }
  for (auto& w : workers) w.join();
  ASSERT_EQ(file->size().value(), kPiece * kThreads * kPiecesEach);
  ASSERT_FALSE(file->flush_data());

  std::vector<std::byte> back(kPiece);
  for (std::size_t index = 0; index < kThreads * kPiecesEach; ++index) {
    ASSERT_EQ(file->read_at(index * kPiece, back).value(), kPiece);
    ASSERT_EQ(back.front(), static_cast<std::byte>(index));
    ASSERT_EQ(back.back(), static_cast<std::byte>(index));
  }
  // A read past the end returns what is there.
  EXPECT_EQ(file->read_at(kPiece * kThreads * kPiecesEach - 10, back).value(), 10u);
}

TEST(File, open_modes) {
  testing::TempDir tmp;
  const auto p = tmp.path() / "f";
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
  ASSERT_FALSE(rw->set_size(1));
  std::byte buf[8];
  auto r = File::open_read(p);
  EXPECT_EQ(r->read(buf).value(), 1u);
  EXPECT_EQ(r->read(buf).value(), 0u);
  EXPECT_EQ(File::create_write(p)->size().value(), 0u);
}

}  // namespace
}  // namespace velmarix::platform
