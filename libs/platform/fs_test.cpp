/*
 * Exercises the Linux fs functions on real entries in a temporary folder: entry kinds with links
 * never followed, a rename that replaces, deletion of read-only files, tree removal that stops at
 * links and reports a folder it cannot empty, free space, the drive a path lies on (a tmpfs is
 * mounted, so root only) and make_executable.
 */
#include "platform/fs.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <string>

#include "platform/testing/slurp.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::platform {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

TEST(Fs, entry_kinds_never_follow_links) {
  testing::TempDir tmp;
  const auto& d = tmp.path();
  fs::create_directory(d / "dir");
  std::ofstream(d / "file") << "x";
  fs::create_directory_symlink(d / "dir", d / "dir-link");
  // dangling points at nothing, so only a call that does not follow links can still see it as a
  // Link.
  fs::create_symlink(d / "nowhere", d / "dangling");
  struct Case {
    fs::path path;
    EntryKind kind;
  };
  // A file used as a folder on the way, file/under, counts as Missing just like an absent name.
  const Case cases[] = {
      {d / "dir", EntryKind::Folder},      {d / "file", EntryKind::File},
      {d / "dir-link", EntryKind::Link},   {d / "dangling", EntryKind::Link},
      {d / "missing", EntryKind::Missing}, {d / "file" / "under", EntryKind::Missing},
      {"/dev/null", EntryKind::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entry_kind(c.path).value(), c.kind) << c.path;
    // is_link must agree with entry_kind in every case, the dangling link and /dev/null included.
    EXPECT_EQ(is_link(c.path), c.kind == EntryKind::Link) << c.path;
  }
}

TEST(Fs, rename_replaces_an_existing_file) {
  testing::TempDir tmp;
  std::ofstream(tmp.path() / "new") << "new";
  std::ofstream(tmp.path() / "old") << "old";
  ASSERT_FALSE(rename_replace(tmp.path() / "new", tmp.path() / "old"));
  EXPECT_EQ(slurp(tmp.path() / "old"), "new");
  EXPECT_FALSE(fs::exists(tmp.path() / "new"));
  // A missing source makes rename_replace return an error.
  EXPECT_TRUE(rename_replace(tmp.path() / "gone", tmp.path() / "old"));
}

TEST(Fs, read_only_files_are_deleted) {
  testing::TempDir tmp;
  const auto f = tmp.path() / "ro";
  std::ofstream(f) << "x";
  ::chmod(f.c_str(), 0444);
  // Removal succeeds although mode 0444 gives the file no write bit.
  EXPECT_FALSE(remove_file(f));
  EXPECT_FALSE(fs::exists(f));
  // A second removal finds nothing and says so, unlike remove_tree, which takes a missing path as
  // no error.
  EXPECT_EQ(remove_file(f), std::errc::no_such_file_or_directory);
}

TEST(Fs, tree_removal_removes_links_but_never_what_they_point_at) {
  testing::TempDir tmp;
  const auto outside = tmp.path() / "outside";
  fs::create_directories(outside / "keep");
  std::ofstream(outside / "keep" / "precious") << "x";
  const auto tree = tmp.path() / "tree";
  fs::create_directories(tree / "a" / "b");
  std::ofstream(tree / "a" / "b" / "f") << "x";
  std::ofstream(tree / "ro") << "x";
  ::chmod((tree / "ro").c_str(), 0444);
  fs::create_directory_symlink(outside, tree / "a" / "to-outside");
  // A link to a file in the outside tree: removing the tree must leave precious where it is.
  fs::create_symlink(outside / "keep" / "precious", tree / "file-link");

  EXPECT_FALSE(remove_tree(tree));
  // symlink_status looks at the entry itself, so a left-over link would still count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::exists(outside / "keep" / "precious"));
  EXPECT_FALSE(remove_tree(tree));  // already gone

  // A link given as the root is removed itself.
  fs::create_directory_symlink(outside, tmp.path() / "root-link");
  EXPECT_FALSE(remove_tree(tmp.path() / "root-link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "root-link")));
  EXPECT_TRUE(fs::exists(outside / "keep" / "precious"));
}

TEST(Fs, tree_removal_reports_what_it_cannot_remove) {
  // Root may remove entries from a folder whatever its mode, so the expected failure would not
  // happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder rights";
  testing::TempDir tmp;
  const auto locked = tmp.path() / "tree" / "locked";
  fs::create_directories(locked);
  std::ofstream(locked / "f") << "x";
  ::chmod(locked.c_str(), 0500);
  // locked has mode 0500, without write, so f cannot be removed from it and the removal reports
  // permission_denied.
  EXPECT_EQ(remove_tree(tmp.path() / "tree"), std::errc::permission_denied);
  EXPECT_TRUE(fs::exists(locked / "f"));
}

TEST(Fs, free_space_is_what_the_caller_may_use) {
  testing::TempDir tmp;
  auto space = free_space(tmp.path());
  ASSERT_TRUE(space);
  EXPECT_GT(*space, 0u);
  // std::filesystem::space's free counts every free byte; what the caller may write can be no more
  // than that.
  EXPECT_LE(*space, fs::space(tmp.path()).free);
  // A missing path gives an error, not zero.
  EXPECT_FALSE(free_space(tmp.path() / "missing"));
}

}  // namespace
}  // namespace velmarix::platform

namespace velmarix::platform {
namespace {

// A program on a drive mounted noexec is refused whatever its marks; the
// drive is found by its mount point, from any path on it.
TEST(Fs, a_drive_is_named_by_its_mount_point_and_says_whether_programs_run_there) {
  testing::TempDir tmp;
  struct Case {
    const char* name;
    unsigned long flags;
    bool runs_programs;
  };
  const Case cases[] = {{"plain", 0, true}, {"noexec", MS_NOEXEC, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = tmp.path() / c.name;
    fs::create_directories(at);
    // Mounting a tmpfs needs root; without it the test is skipped rather than failed.
    if (::mount("tmpfs", at.c_str(), "tmpfs", c.flags, "size=1m") != 0) {
      GTEST_SKIP() << "no tmpfs can be mounted here (root only): " << std::strerror(errno);
    }
    struct Unmount {
      const fs::path& at;
      // MNT_DETACH unmounts even while something on the mount is still in use; the destructor runs
      // at the end of each loop pass.
      ~Unmount() { EXPECT_EQ(::umount2(at.c_str(), MNT_DETACH), 0); }
    } unmount{at};
    fs::create_directories(at / "games/one");
    std::ofstream(at / "games/one/game") << "#!/bin/sh\n";
    // The mount point itself, a folder below it and a file on it must all name the same drive.
    for (const fs::path& path : {at, at / "games/one", at / "games/one/game"}) {
      auto drive = drive_of(path);
      ASSERT_TRUE(drive) << drive.error().message();
      EXPECT_EQ(drive->mount_point, at) << path;
      EXPECT_EQ(drive->runs_programs, c.runs_programs) << path;
    }
  }
  // A missing path fails with no_such_file_or_directory.
  EXPECT_EQ(drive_of(tmp.path() / "missing").error(), std::errc::no_such_file_or_directory);
}

TEST(MakeExecutable, copies_read_bits_to_execute_bits_and_never_follows_a_link) {
  testing::TempDir dir;
  const auto file = dir.path() / "game";
  std::ofstream(file) << "#!/bin/sh\n";
  namespace fs = std::filesystem;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_FALSE(make_executable(file));
  // Owner read and group read gain owner and group execute; others had no read and get no execute;
  // owner write stays.
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec |
                                                fs::perms::group_read | fs::perms::group_exec);

  const auto target = dir.path() / "target";
  std::ofstream(target) << "x";
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(target, dir.path() / "link");
  // The link is refused, and its target keeps its mode without any execute bit.
  EXPECT_TRUE(make_executable(dir.path() / "link") == std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // A missing file fails with no_such_file_or_directory.
  EXPECT_TRUE(make_executable(dir.path() / "missing") == std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace velmarix::platform
