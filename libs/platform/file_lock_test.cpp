#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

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

// Whatever stands at the lock's name, the lock is taken on a regular file of
// the user's own or refused with a reason: never on something else, and
// never given up on without a word. An entry of the user's own is replaced
// (a link's target stays as it was); another user's is left alone.
TEST(FileLock, an_entry_of_the_wrong_kind_is_replaced_when_it_is_the_users_own_and_refused_otherwise) {
  const uid_t other_user = 4242;
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& lock, const std::filesystem::path& outside)> make;
    bool needs_root;     // another user's entry can only be made by root
    bool needs_nonroot;  // root opens any file for writing
    bool taken;
  };
  auto bind_socket = [](const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
    ::close(fd);
  };
  const Case cases[] =
      {
          {"an empty folder", [](auto& lock, auto&) { std::filesystem::create_directory(lock); }, false, false, true},
          {"a folder with files",
           [](auto& lock, auto&) {
    std::filesystem::create_directories(lock / "inner");
    std::ofstream(lock / "inner" / "f") << "x";
           },
           false, false, true},
          {"a link to a file elsewhere",
           [](auto& lock, auto& outside) { std::filesystem::create_symlink(outside, lock); }, false, false, true},
          {"a link to nowhere", [](auto& lock, auto&) { std::filesystem::create_symlink("/nonexistent/x", lock); },
           false, false, true},
          {"a named pipe", [](auto& lock, auto&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, false, false, true},
          {"a socket", [&](auto& lock, auto&) { bind_socket(lock); }, false, false, true},
          {"a file the user may not write",
           [](auto& lock, auto&) {
    std::ofstream(lock) << "";
    ::chmod(lock.c_str(), 0400);
           },
           false, true, true},
             {"another user's file",
              [&](auto& lock, auto&) {
    std::ofstream(lock) << "";
    ASSERT_EQ(::chown(lock.c_str(), other_user, other_user), 0);
              },
              true, false, false},
      {"another user's folder",
       [&](auto& lock, auto&) {
    std::filesystem::create_directory(lock);
    ASSERT_EQ(::chown(lock.c_str(), other_user, other_user), 0);
       },
       true, false, false},
      {"another user's link",
       [&](auto& lock, auto& outside) {
    std::filesystem::create_symlink(outside, lock);
    ASSERT_EQ(::lchown(lock.c_str(), other_user, other_user), 0);
       },
       true, false, false},
      };
  const bool root = ::geteuid() == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.needs_root && !root) || (c.needs_nonroot && root)) continue;
    testing::TempDir dir;
    const auto lock_path = dir.path() / "vault.lock";
    const auto outside = dir.path() / "outside";
    std::ofstream(outside) << "kept";
    c.make(lock_path, outside);
    struct stat before {};
    ASSERT_EQ(::lstat(lock_path.c_str(), &before), 0);

    auto lock = FileLock::acquire(lock_path, milliseconds(0));
    if (!c.taken) {
      ASSERT_FALSE(lock);
      EXPECT_EQ(lock.error(), std::errc::permission_denied) << lock.error().message();
      struct stat after {};
      ASSERT_EQ(::lstat(lock_path.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << "another user's entry was touched";
      continue;
    }
    ASSERT_TRUE(lock) << lock.error().message();
    struct stat info {};
    ASSERT_EQ(::lstat(lock_path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(FileLock::acquire(lock_path, milliseconds(0))) << "the lock keeps nobody out";
    std::ifstream kept(outside);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "kept");
  }
}

}  // namespace
}  // namespace velmarix::platform
