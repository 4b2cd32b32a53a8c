#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/temp_dir.hpp"

namespace velmarix::platform {
namespace {

using std::chrono::milliseconds;

TEST(FileLock, excludes_every_other_holder_until_released_and_a_holder_that_dies_lets_go) {
  testing::TempDir dir;
  const auto path = dir.path() / "tokens.lock";
  {
    auto first = FileLock::acquire(path, milliseconds(0));
    ASSERT_TRUE(first) << first.error().message();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Another open of the file, in this process as in any other.
    auto second = FileLock::acquire(path, milliseconds(50));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), std::errc::timed_out);
    // Moved, it is still held.
    FileLock moved = std::move(*first);
    EXPECT_FALSE(FileLock::acquire(path, milliseconds(0)));
  }
  EXPECT_TRUE(FileLock::acquire(path, milliseconds(0)));

  // A child that takes the lock and ends, once told, without releasing it.
  int ready[2];
  int end[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(end), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(end[1]);
    auto held = FileLock::acquire(path, milliseconds(0));
    char c = held ? '1' : '0';
    (void)::write(ready[1], &c, 1);
    (void)::read(end[0], &c, 1);  // the parent's end of the pipe closing
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(end[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(c, '1');
  EXPECT_FALSE(FileLock::acquire(path, milliseconds(0)));
  ::close(end[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  auto after = FileLock::acquire(path, milliseconds(0));
  EXPECT_TRUE(after) << after.error().message();
}

}  // namespace
}  // namespace velmarix::platform
