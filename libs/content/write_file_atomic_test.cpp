#include "content/write_file_atomic.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "base/blake3.hpp"
#include "platform/testing/slurp.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::content {
namespace {

namespace fs = std::filesystem;
using platform::testing::slurp;

// The names in a folder, sorted: what a write left there.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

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
  EXPECT_EQ(names_in(tmp.path() / "state" / "deep"), std::vector<std::string>{"installs.json"});
  ASSERT_TRUE(write_file_atomic(target, ""));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST(WriteFileAtomic, a_temporary_file_left_by_a_crash_does_not_stop_the_next_write) {
  platform::testing::TempDir tmp;
  const auto target = tmp.path() / "settings.json";
  std::ofstream(tmp.path() / "settings.json.tmp") << "left behind by a crash, much longer than the new content";
  ASSERT_TRUE(write_file_atomic(target, "{}"));
  EXPECT_EQ(slurp(target), "{}");
}

TEST(WriteFileAtomic, a_link_at_the_temporary_name_is_replaced_not_followed) {
  platform::testing::TempDir tmp;
  const auto outside = tmp.path() / "outside.txt";
  std::ofstream(outside) << "someone else's file";
  fs::create_directories(tmp.path() / "game");
  const auto target = tmp.path() / "game" / "pending.json";
  fs::create_symlink(outside, tmp.path() / "game" / "pending.json.tmp");
  ASSERT_TRUE(write_file_atomic(target, "{}"));
  EXPECT_EQ(slurp(outside), "someone else's file");
  EXPECT_EQ(slurp(target), "{}");
  EXPECT_FALSE(fs::is_symlink(target));
}

TEST(WriteFileAtomic, an_owner_only_file_is_never_readable_by_others_even_over_a_readable_one) {
  platform::testing::TempDir tmp;
  const auto target = tmp.path() / "secret";
  std::ofstream(target) << "old";
  fs::permissions(target, fs::perms::all);
  std::ofstream(tmp.path() / "secret.tmp") << "leftover";
  fs::permissions(tmp.path() / "secret.tmp", fs::perms::all);
  const auto others = fs::perms::group_all | fs::perms::others_all;
  ASSERT_TRUE(write_file_atomic(target, "s3cret", FileAccess::OwnerOnly));
  EXPECT_EQ(slurp(target), "s3cret");
  EXPECT_EQ(fs::status(target).permissions() & others, fs::perms::none);
  // The default leaves the access to the process's umask, as for any new file.
  ASSERT_TRUE(write_file_atomic(target, "plain"));
  EXPECT_NE(fs::status(target).permissions() & fs::perms::owner_read, fs::perms::none);
}

TEST(WriteFileAtomic, failures_name_their_step_and_leave_the_target_alone) {
  platform::testing::TempDir tmp;
  // The parent folder cannot be created: a file stands in its place.
  std::ofstream(tmp.path() / "blocker") << "x";
  auto no_parent = write_file_atomic(tmp.path() / "blocker" / "sub" / "f", "x");
  ASSERT_NE(io_path(no_parent), nullptr);
  EXPECT_EQ(*io_path(no_parent), tmp.path() / "blocker" / "sub");

  // The rename fails: the target is a folder that is not empty. The
  // temporary file goes with the failure.
  const auto folder = tmp.path() / "target";
  fs::create_directories(folder / "inside");
  auto no_rename = write_file_atomic(folder, "new");
  ASSERT_NE(io_path(no_rename), nullptr);
  EXPECT_EQ(*io_path(no_rename), folder);
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"blocker", "target"}));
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
  EXPECT_EQ(io_path(result)->parent_path(), tmp.path());
  EXPECT_TRUE(is_temporary_of(io_path(result)->filename().string(), "events.json")) << *io_path(result);
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"events.json"});
}

// Two processes starting at once write the same state files: each write has
// its own temporary file, so none removes or moves another's and every write
// lands whole.
TEST(WriteFileAtomic, writers_of_one_target_at_once_each_land_whole) {
  platform::testing::TempDir tmp;
  const auto target = tmp.path() / "env";
  constexpr int kWriters = 4;
  constexpr int kRounds = 200;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const std::string content(100 + w, static_cast<char>('a' + w));
      for (int round = 0; round < kRounds; ++round) {
        if (!write_file_atomic(target, content)) ++failures;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string last = slurp(target);
  ASSERT_GE(last.size(), 100u);
  EXPECT_EQ(last, std::string(last.size(), last.front()));
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"env"});
}

// A value made once is put in place by exactly one of the writers racing to
// make it; the others are told the file exists, and it keeps the first one.
TEST(WriteFileAtomic, of_writers_creating_one_file_at_once_exactly_one_succeeds) {
  for (int round = 0; round < 50; ++round) {
    platform::testing::TempDir tmp;
    const auto target = tmp.path() / "install_id";
    constexpr int kWriters = 4;
    std::atomic<int> created{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        auto result = create_file_atomic(target, std::string(1, static_cast<char>('a' + w)));
        if (result) {
          ++created;
        } else if (const auto* io = result.error().get_if<DepotError::Io>();
                   io && io->path == target && io->source == std::errc::file_exists) {
          ++refused;
        }
      });
    }
    for (auto& writer : writers) writer.join();
    ASSERT_EQ(created.load(), 1) << "round " << round;
    ASSERT_EQ(refused.load(), kWriters - 1) << "round " << round;
    ASSERT_EQ(names_in(tmp.path()), std::vector<std::string>{"install_id"});
  }
}

}  // namespace
}  // namespace velmarix::content
