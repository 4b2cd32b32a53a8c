/*
 * Tests the file and time utilities in a temporary folder: atomic writes, including each failing
 * step and the path its Io error names, UTC formatting across leap days and very large values, the
 * clamping of clock readings, and file hashing around the 1 MiB piece size. io_path pulls the path
 * out of a failed Status so a test can check which step failed.
 */
#include "depot/util.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <random>
#include <sstream>

#include "depot/blake3.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::depot {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Null for a success or for an error of another kind, so asserting not-null also checks that the
// error is Io.
const fs::path* io_path(const Status& s) {
  if (s) return nullptr;
  auto* io = s.error().get_if<DepotError::Io>();
  return io ? &io->path : nullptr;
}

TEST(WriteFileAtomic, creates_missing_folders_and_replaces_content) {
  platform::testing::TempDir tmp;
  const auto target = tmp.path() / "state" / "deep" / "installs.json";
  ASSERT_TRUE(write_file_atomic(target, "first, longer content"));
  EXPECT_EQ(slurp(target), "first, longer content");
  ASSERT_TRUE(write_file_atomic(target, "second"));
  EXPECT_EQ(slurp(target), "second");
  // No temporary file remains, since the rename moved it onto the target.
  EXPECT_FALSE(fs::exists(tmp.path() / "state" / "deep" / "installs.json.tmp"));
  ASSERT_TRUE(write_file_atomic(target, ""));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST(WriteFileAtomic, a_stale_temporary_file_is_overwritten_and_moved) {
  platform::testing::TempDir tmp;
  const auto target = tmp.path() / "settings.json";
  // The stale file is longer than the new content, so a leftover tail would show up in the target.
  std::ofstream(tmp.path() / "settings.json.tmp") << "left behind by a crash, much longer than the new content";
  ASSERT_TRUE(write_file_atomic(target, "{}"));
  EXPECT_EQ(slurp(target), "{}");
  EXPECT_FALSE(fs::exists(tmp.path() / "settings.json.tmp"));
}

TEST(WriteFileAtomic, failures_name_their_step_and_leave_the_target_alone) {
  platform::testing::TempDir tmp;
  // The parent folder cannot be created: a file stands in its place.
  std::ofstream(tmp.path() / "blocker") << "x";
  // Creating "blocker/sub" fails, and the error names that folder, not the target file.
  auto no_parent = write_file_atomic(tmp.path() / "blocker" / "sub" / "f", "x");
  ASSERT_NE(io_path(no_parent), nullptr);
  EXPECT_EQ(*io_path(no_parent), tmp.path() / "blocker" / "sub");

  // The rename fails: the target is a folder that is not empty. The new
  // content waits in the temporary file.
  const auto folder = tmp.path() / "target";
  fs::create_directories(folder / "inside");
  // Renaming a file over a non-empty folder fails: the error names the target, the folder is
  // untouched and the new bytes stay in "target.tmp".
  auto no_rename = write_file_atomic(folder, "new");
  ASSERT_NE(io_path(no_rename), nullptr);
  EXPECT_EQ(*io_path(no_rename), folder);
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_EQ(slurp(tmp.path() / "target.tmp"), "new");
}

TEST(WriteFileAtomic, a_write_that_runs_out_of_room_names_the_temporary_file) {
  platform::testing::TempDir tmp;
  const auto target = tmp.path() / "events.json";
  ASSERT_TRUE(write_file_atomic(target, "old"));
  // A file size limit makes the write fail the way a full disk does.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto result = write_file_atomic(target, std::string(1 << 16, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_NE(io_path(result), nullptr);
  EXPECT_EQ(*io_path(result), tmp.path() / "events.json.tmp");
  EXPECT_EQ(slurp(target), "old");
}

TEST(UnixTime, formats_in_the_utc_text_form) {
  struct Case {
    std::uint64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {951868799, "2000-02-29T23:59:59Z"},
      {951868800, "2000-03-01T00:00:00Z"},
      {1709251199, "2024-02-29T23:59:59Z"},
      {4107542399, "2100-02-28T23:59:59Z"},
      {4107542400, "2100-03-01T00:00:00Z"},  // 2100 is not a leap year
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
      {18446744073709551615ull, "584554051223-11-09T07:00:15Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_unix_time(c.seconds), c.text) << c.seconds;
}

TEST(UnixTime, clock_readings_drop_fractions_and_stop_at_1970) {
  using namespace std::chrono;
  EXPECT_EQ(unix_seconds(system_clock::time_point(milliseconds(1999))), 1u);
  EXPECT_EQ(unix_seconds(system_clock::time_point(milliseconds(-1))), 0u);
  EXPECT_EQ(unix_seconds(system_clock::time_point(hours(-24 * 365))), 0u);
  const std::string now = utc_now_text();
  EXPECT_EQ(now.size(), 20u);
  EXPECT_EQ(now.back(), 'Z');
  // The text compares like the time it names, since every field has a fixed width.
  EXPECT_GE(now, "2024-01-01T00:00:00Z");
}

TEST(HashFile, agrees_with_hashing_the_bytes_at_once_around_the_piece_size) {
  platform::testing::TempDir tmp;
  std::mt19937_64 rng(7);
  // Sizes 0, exactly one piece, one piece plus one byte, and three pieces cover no read, a final
  // full read, a one-byte tail and several reads; seed 7 keeps the data the same on every run.
  for (std::size_t size : {std::size_t{0}, std::size_t{1} << 20, (std::size_t{1} << 20) + 1, std::size_t{3} << 20}) {
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    const auto p = tmp.path() / ("f" + std::to_string(size));
    std::ofstream(p, std::ios::binary) << data;
    auto h = hash_file(p);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(*h, blake3_hex(std::string_view(data))) << size;
  }
  // The empty file's digest is also pinned to fixed text, so the check does not rest only on
  // agreement with blake3_hex.
  EXPECT_EQ(hash_file(tmp.path() / "f0").value(), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(HashFile, a_missing_path_or_a_folder_is_an_io_error_on_that_path) {
  platform::testing::TempDir tmp;
  // Both a missing file and the folder itself fail, with the error naming the path given.
  for (const auto& p : {tmp.path() / "missing", tmp.path()}) {
    auto h = hash_file(p);
    ASSERT_FALSE(h);
    auto* io = h.error().get_if<DepotError::Io>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->path, p);
  }
}

}  // namespace
}  // namespace velmarix::depot
