#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <utility>

#include "platform/testing/temp_dir.hpp"

namespace velmarix::platform {
namespace {

using std::chrono::milliseconds;

// A test process runs as root in CI and as a user elsewhere; root opens any
// file and owns the system's entries, which would hide what a user meets. The
// acts that must be a user's run in a child process, as nobody when the test
// runs as root, and say how they went by their exit status.
constexpr uid_t kNobody = 65534;

uid_t acting_user() { return ::geteuid() == 0 ? kNobody : ::geteuid(); }

pid_t start_child(const std::function<int()>& act, bool as_user) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (as_user && ::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
       ::setresuid(kNobody, kNobody, kNobody) != 0)) {
    ::_exit(120);
  }
  ::_exit(act());
}

int exit_status(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int as_user(const std::function<int()>& act) { return exit_status(start_child(act, true)); }

// A folder the acting user may write to, inside `dir`.
std::filesystem::path user_folder(const testing::TempDir& dir) {
  const auto folder = dir.path() / "run";
  std::filesystem::create_directory(folder);
  ::chmod(dir.path().c_str(), 0711);
  EXPECT_EQ(::chown(folder.c_str(), acting_user(), acting_user()), 0);
  return folder;
}

// A child process that takes the lock, says whether it got it, and ends
// without releasing it once let go. `before` runs in the child first.
class Holder {
 public:
  Holder(const std::filesystem::path& path, bool as_a_user, const std::function<void()>& before = {}) {
    if (::pipe(ready_) != 0 || ::pipe(end_) != 0) return;
    pid_ = start_child(
        [&] {
      ::close(end_[1]);
      if (before) before();
      auto held = FileLock::acquire(path, milliseconds(0));
      char c = held ? '1' : '0';
      (void)::write(ready_[1], &c, 1);
      (void)::read(end_[0], &c, 1);  // the parent's end of the pipe closing
      return 0;
        },
        as_a_user);
    ::close(ready_[1]);
    ::close(end_[0]);
    char c = 0;
    held_ = ::read(ready_[0], &c, 1) == 1 && c == '1';
    ::close(ready_[0]);
  }
  ~Holder() { let_go(); }

  bool held() const { return held_; }
  // The child's exit status.
  int let_go() {
    if (pid_ <= 0) return -1;
    ::close(end_[1]);
    return exit_status(std::exchange(pid_, 0));
  }

 private:
  int ready_[2] = {-1, -1};
  int end_[2] = {-1, -1};
  pid_t pid_ = 0;
  bool held_ = false;
};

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
  Holder child(path, false);
  ASSERT_TRUE(child.held());
  EXPECT_FALSE(FileLock::acquire(path, milliseconds(0)));
  EXPECT_EQ(child.let_go(), 0);
  auto after = FileLock::acquire(path, milliseconds(0));
  EXPECT_TRUE(after) << after.error().message();
}

// Whatever stands at the lock's name, the lock is taken on a regular file of
// the user's own or refused with a reason: never on something else, and
// never given up on without a word. A regular file of the user's own stays
// the lock file whatever its mode (another process may hold it); any other
// entry of the user's own is replaced (a link's target stays as it was);
// another user's is left alone.
TEST(FileLock, an_entry_of_the_wrong_kind_is_replaced_when_it_is_the_users_own_and_refused_otherwise) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& lock, const std::filesystem::path& outside)> make;
    const char* others;  // another user's entry: one of root's on the system, for a child that is not root
    bool kept_in_place;  // the very file stays the lock file
    mode_t mode = 0600;  // the lock file's mode once taken
  };
  auto bind_socket = [](const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) std::perror("bind");
    ::close(fd);
  };
  auto file_of_mode = [](mode_t mode) {
    return [mode](auto& lock, auto&) {
      std::ofstream(lock) << "";
      ::chmod(lock.c_str(), mode);
    };
  };
  const Case cases[] =
      {
          {"an empty folder", [](auto& lock, auto&) { std::filesystem::create_directory(lock); }, nullptr, false},
          {"a folder with files",
           [](auto& lock, auto&) {
    std::filesystem::create_directories(lock / "inner");
    std::ofstream(lock / "inner" / "f") << "x";
           },
           nullptr, false},
          {"a link to a file elsewhere",
           [](auto& lock, auto& outside) { std::filesystem::create_symlink(outside, lock); }, nullptr, false},
          {"a link to nowhere", [](auto& lock, auto&) { std::filesystem::create_symlink("/nonexistent/x", lock); },
           nullptr, false},
          {"a named pipe", [](auto& lock, auto&) { ::mkfifo(lock.c_str(), 0600); }, nullptr, false},
          {"a socket", [&](auto& lock, auto&) { bind_socket(lock); }, nullptr, false},
          {"a file the user may not write", file_of_mode(0400), nullptr, true},
          {"a file the user may not read", file_of_mode(0000), nullptr, true},
          {"a file others may write", file_of_mode(0666), nullptr, true},
          // Its mode is also the other name's: left as it is.
          {"a second name of a file elsewhere",
           [](auto& lock, auto& outside) {
    ::chmod(outside.c_str(), 0644);
    std::filesystem::create_hard_link(outside, lock);
           },
           nullptr, true, 0644},
             {"another user's file", nullptr, "/etc/passwd", true}, {"another user's folder", nullptr, "/", true},
             {"another user's link", nullptr, "/proc/self", true},
             };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const auto folder = user_folder(dir);
    const auto lock_path = c.others ? std::filesystem::path(c.others) : folder / "vault.lock";
    const auto outside = folder / "outside";
    // Every failed check has its own status, named below.
    const int status = as_user([&] {
      std::ofstream(outside) << "kept";
      if (c.make) c.make(lock_path, outside);
      struct stat before {};
      if (::lstat(lock_path.c_str(), &before) != 0) return 1;
      auto lock = FileLock::acquire(lock_path, milliseconds(0));
      struct stat after {};
      if (::lstat(lock_path.c_str(), &after) != 0) return 2;
      if (c.kept_in_place && after.st_ino != before.st_ino) return 3;
      if (c.others) return !lock && lock.error() == std::errc::permission_denied ? 0 : 4;
      if (!lock) return 5;
      if (!S_ISREG(after.st_mode) || (after.st_mode & 0777) != c.mode) return 6;
      if (FileLock::acquire(lock_path, milliseconds(0))) return 7;
      std::ifstream kept(outside);
      std::string text;
      kept >> text;
      return text == "kept" ? 0 : 8;
    });
    EXPECT_EQ(status, 0) << "1: not made, 2: gone, 3: the file was replaced, 4: another user's entry was not "
                            "refused, 5: not taken, 6: not a regular file of its mode, 7: the lock keeps nobody out, "
                            "8: written through a link";
  }
}

// flock asks only for a file that can be opened: a umask that leaves the
// owner without the write bit (or any bit) must neither let a second process
// take the lock the first one holds nor leave a file nobody can lock.
TEST(FileLock, under_a_umask_without_the_owners_write_bit_two_processes_never_both_hold_it) {
  for (const mode_t mask : {0277, 0377, 0777}) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask);
    testing::TempDir dir;
    const auto lock_path = user_folder(dir) / "vault.lock";
    Holder holder(lock_path, true, [&] { ::umask(mask); });
    ASSERT_TRUE(holder.held());
    struct stat held {};
    ASSERT_EQ(::lstat(lock_path.c_str(), &held), 0);

    const int second = as_user([&] {
      ::umask(mask);
      auto lock = FileLock::acquire(lock_path, milliseconds(50));
      if (lock) return 1;
      return lock.error() == std::errc::timed_out ? 0 : 2;
    });
    EXPECT_EQ(second, 0) << "1: taken while held, 2: failed otherwise";
    struct stat after {};
    ASSERT_EQ(::lstat(lock_path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, held.st_ino) << "the held lock file was replaced";
    EXPECT_EQ(after.st_mode & 0777, 0600u);

    EXPECT_EQ(holder.let_go(), 0);
    EXPECT_EQ(as_user([&] {
                ::umask(mask);
                return FileLock::acquire(lock_path, milliseconds(0)) ? 0 : 1;
              }),
              0)
        << "let go, the lock cannot be taken";
  }
}

// Two processes that meet the same entry of the wrong kind at the same
// moment: one clears it and holds the lock, the other finds it held. Were
// the look and the removal apart, the later one would fail on the entry the
// other had removed meanwhile, or (more rarely) remove the file the other had
// just made and locked, and both would hold "the" lock. A race, so tried in
// rounds.
TEST(FileLock, two_processes_clearing_one_wrong_entry_at_once_never_both_hold_it) {
  struct Kind {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
  };
  const Kind kinds[] =
      {
          {"a folder with files",
           [](auto& lock) {
    std::filesystem::create_directories(lock);
    for (int i = 0; i < 20; ++i) std::ofstream(lock / std::to_string(i)) << "x";
           }},
          {"a named pipe", [](auto& lock) { ::mkfifo(lock.c_str(), 0600); }},
  };
  testing::TempDir dir;
  const auto folder = user_folder(dir);
  constexpr int kRounds = 100;
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    int both = 0;
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
      const auto round_folder = folder / (std::string(kind.what) + " " + std::to_string(round));
      const auto lock_path = round_folder / "vault.lock";
      int start[2], results[2], end[2];
      ASSERT_EQ(::pipe(start), 0);
      ASSERT_EQ(::pipe(results), 0);
      ASSERT_EQ(::pipe(end), 0);
      ASSERT_EQ(as_user([&] {
                  std::filesystem::create_directory(round_folder);
                  kind.make(lock_path);
                  return 0;
                }),
                0);
      pid_t racers[2];
      for (auto& racer : racers) {
        racer = start_child(
            [&] {
          ::close(start[1]);
          ::close(end[1]);
          char c = 0;
          (void)::read(start[0], &c, 1);
          auto held = FileLock::acquire(lock_path, milliseconds(0));
          c = held ? '1' : held.error() == std::errc::timed_out ? 't' : 'e';
          (void)::write(results[1], &c, 1);
          (void)::read(end[0], &c, 1);
          return 0;
            },
            true);
      }
      ::close(start[0]);
      ::close(start[1]);
      ::close(results[1]);
      ::close(end[0]);
      char got[2] = {};
      ASSERT_EQ(::read(results[0], &got[0], 1), 1);
      ASSERT_EQ(::read(results[0], &got[1], 1), 1);
      ::close(results[0]);
      ::close(end[1]);
      for (pid_t racer : racers) exit_status(racer);
      if (got[0] == '1' && got[1] == '1') ++both;
      if (got[0] == 'e' || got[1] == 'e') ++failed;
    }
    EXPECT_EQ(both, 0) << "rounds in which both held the lock, of " << kRounds;
    EXPECT_EQ(failed, 0) << "rounds in which one failed rather than finding it held, of " << kRounds;
  }
}

// How this process has `path` open: O_RDONLY or O_RDWR; -1 where it has
// not.
int open_mode_of(const std::filesystem::path& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) != path) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key;
    std::string value;
    while (info >> key >> value) {
      if (key == "flags:") return std::stoi(value, nullptr, 8) & O_ACCMODE;
    }
  }
  return -1;
}

TEST(FileLock, the_lock_file_is_open_for_writing_unless_writing_is_refused) {
  // Where flock is emulated with a byte-range lock (NFS), an exclusive lock
  // needs the file open for writing.
  testing::TempDir dir;
  const auto folder = user_folder(dir);
  struct Case {
    const char* name;
    mode_t mode;  // of the file there before; 0: none
    int open_mode;
  };
  const Case cases[] = {
      {"new", 0, O_RDWR},
      {"the users own", 0600, O_RDWR},
      {"not writable by the user", 0400, O_RDONLY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder / (std::string(c.name) + ".lock");
    const int mode = as_user([&] {
      if (c.mode != 0) {
        std::ofstream(path) << "";
        ::chmod(path.c_str(), c.mode);
      }
      auto held = FileLock::acquire(path, milliseconds(0));
      return held ? open_mode_of(path) : 99;
    });
    EXPECT_EQ(mode, c.open_mode);
  }
}

TEST(FileLock, a_folders_own_lock_keeps_others_out_though_its_files_are_removed_and_made_again) {
  testing::TempDir dir;
  const auto folder = dir.path() / "data";
  std::filesystem::create_directory(folder);
  {
    auto held = FileLock::acquire_folder(folder, milliseconds(0));
    ASSERT_TRUE(held) << held.error().message();
    std::ofstream(folder / "f") << "x";
    std::filesystem::remove(folder / "f");
    auto second = FileLock::acquire_folder(folder, milliseconds(50));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), std::errc::timed_out);
  }
  EXPECT_TRUE(FileLock::acquire_folder(folder, milliseconds(0)));
  // A link names the folder itself, whichever name is locked first.
  std::filesystem::create_directory_symlink(folder, dir.path() / "link");
  for (const auto& [first, second] : {std::pair{folder, dir.path() / "link"}, std::pair{dir.path() / "link", folder}}) {
    auto held = FileLock::acquire_folder(first, milliseconds(0));
    ASSERT_TRUE(held) << first << ": " << held.error().message();
    auto other = FileLock::acquire_folder(second, milliseconds(0));
    ASSERT_FALSE(other) << second;
    EXPECT_EQ(other.error(), std::errc::timed_out);
  }
  auto missing = FileLock::acquire_folder(dir.path() / "missing", milliseconds(0));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace velmarix::platform
