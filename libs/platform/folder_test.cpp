/*
 * Tests of Folder: a step never follows a link standing at its name, an in-place write refuses a
 * file that another name or user shares, and a handle keeps its folder when the path is swapped
 * for a link. They also check that state_of matches entry_state, that names leaving the folder are
 * refused, the listing and tree removal, the execute-mark probe under each MarksLayer, new-file
 * modes under several umasks, and set_mode. Two exFAT-through-FUSE tests are skipped when no such
 * drive can be mounted. LinkFixture builds the tree that most tests share.
 */
#include "platform/folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "platform/testing/exfat_mount.hpp"
#include "platform/testing/slurp.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::platform {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

// A folder with a file, a subfolder, and links to an outside folder and an
// outside file; every step on a link must fail without touching its target.
struct LinkFixture {
  testing::TempDir tmp;
  fs::path root = tmp.path() / "root";
  fs::path outside = tmp.path() / "outside";
  Folder folder;

  LinkFixture() {
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    std::ofstream(outside / "secret") << "outside";
    std::ofstream(root / "file") << "inside";
    fs::create_directory_symlink(outside, root / "dir-link");
    fs::create_symlink(outside / "secret", root / "file-link");
    // Opened after the tree is built, so every step below is relative to this handle.
    folder = Folder::open(root).value();
  }
};

TEST(Folder, no_step_follows_a_link_at_its_name) {
  LinkFixture f;
  const auto loop = std::errc::too_many_symbolic_link_levels;
  EXPECT_EQ(f.folder.open_folder("dir-link").error(), loop);
  EXPECT_EQ(f.folder.create_folder("dir-link").error(), loop);
  EXPECT_EQ(f.folder.open_read("file-link").error(), loop);
  EXPECT_EQ(f.folder.open_write("file-link").error(), loop);
  EXPECT_EQ(f.folder.read_small_file("file-link").error(), loop);
  EXPECT_EQ(f.folder.make_executable("file-link"), loop);
  EXPECT_EQ(f.folder.clear_executable("file-link"), loop);
  EXPECT_EQ(f.folder.set_mode("file-link", 0600), loop);
  // A link counts as something standing there, so exclusive creation fails instead of writing
  // through it.
  EXPECT_EQ(f.folder.create_new("file-link").error(), std::errc::file_exists);
  // info reports the link itself, not the folder it points to.
  EXPECT_EQ(f.folder.info("dir-link").value().kind, EntryKind::Link);

  // Removing and moving take the link itself.
  ASSERT_FALSE(f.folder.rename("file-link", f.folder, "moved-link"));
  EXPECT_TRUE(fs::is_symlink(f.root / "moved-link"));
  ASSERT_FALSE(f.folder.remove_file("moved-link"));
  ASSERT_FALSE(f.folder.remove_tree("dir-link"));
  // symlink_status checks the link itself, since exists would follow it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.root / "dir-link")));
  EXPECT_EQ(slurp(f.outside / "secret"), "outside");
  // The target keeps its content and gained no execute bit from the refused steps.
  EXPECT_EQ(::access((f.outside / "secret").c_str(), X_OK), -1);
}

TEST(Folder, writing_in_place_refuses_a_file_whose_bytes_another_name_or_user_shares) {
  LinkFixture f;
  // The outside file now has two names, one of them inside the folder.
  std::filesystem::create_hard_link(f.outside / "secret", f.root / "hard");
  EXPECT_EQ(f.folder.open_write("hard").error(), std::errc::too_many_links);
  // Opening for reading is still allowed; only is_unshared says the bytes are shared.
  EXPECT_FALSE(is_unshared(f.folder.open_read("hard").value()).value());
  EXPECT_TRUE(is_unshared(f.folder.open_read("file").value()).value());
  // Only an administrator can give a file away.
  if (::chown((f.root / "file").c_str(), 65534, 65534) == 0) {
    EXPECT_EQ(f.folder.open_write("file").error(), std::errc::operation_not_permitted);
    EXPECT_FALSE(is_unshared(f.folder.open_read("file").value()).value());
  }
  // None of the refused opens touched the bytes behind the hard link.
  EXPECT_EQ(slurp(f.outside / "secret"), "outside");
}

TEST(Folder, a_handle_keeps_its_folder_when_the_path_is_swapped_for_a_link) {
  LinkFixture f;
  // The handle is taken before the path is moved and replaced by a link to outside.
  auto sub = f.folder.open_folder("sub").value();
  fs::rename(f.root / "sub", f.root / "sub.moved");
  fs::create_directory_symlink(f.outside, f.root / "sub");

  // Creation goes through the handle, so the file lands in the moved folder and never through the
  // new link.
  auto file = sub.create_new("new").value();
  ASSERT_FALSE(file.close());
  EXPECT_TRUE(fs::exists(f.root / "sub.moved/new"));
  EXPECT_FALSE(fs::exists(f.outside / "new"));
  // The id follows the folder under its new name; the name "sub" now gives the link's own id.
  EXPECT_EQ(f.folder.entry_id("sub.moved").value(), sub.id().value());
  EXPECT_NE(f.folder.entry_id("sub").value(), sub.id().value());
}

TEST(Folder, the_state_of_a_name_is_the_state_of_a_handle_on_it_and_a_link_is_not_followed) {
  LinkFixture f;
  auto file = f.folder.open_write("file").value();
  const auto by_handle = entry_state(file).value();
  const auto by_name = f.folder.state_of("file").value();
  EXPECT_EQ(by_name.kind, EntryKind::File);
  EXPECT_EQ(by_name.state, by_handle);

  // The span of the literal includes its terminating null, so 7 bytes replace the 6 of "inside"
  // and the size and stamps change.
  ASSERT_FALSE(file.write_at(0, std::as_bytes(std::span("longer"))));
  EXPECT_NE(f.folder.state_of("file").value().state, by_name.state) << "a write moves the state on";

  const auto link = f.folder.state_of("file-link").value();
  EXPECT_EQ(link.kind, EntryKind::Link);
  const auto target = Folder::open(f.outside).value().state_of("secret").value();
  EXPECT_NE(link.state.id, target.state.id) << "the link itself, not its target";
  // Unlike info, which reports Missing, state_of fails on a missing name.
  EXPECT_EQ(f.folder.state_of("missing").error(), std::errc::no_such_file_or_directory);
}

TEST(Folder, names_that_leave_the_folder_are_refused) {
  LinkFixture f;
  const auto invalid = std::errc::invalid_argument;
  // Each name is empty, a dot entry, holds a slash or is absolute.
  for (const char* name : {"", ".", "..", "sub/../file", "/etc"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(f.folder.open_folder(name).error(), invalid);
    EXPECT_EQ(f.folder.open_read(name).error(), invalid);
    EXPECT_EQ(f.folder.remove_file(name), invalid);
    // The destination name is checked as strictly as the source.
    EXPECT_EQ(f.folder.rename("file", f.folder, name), invalid);
  }
}

TEST(Folder, lists_entries_with_their_kinds_and_removes_a_tree_without_following_links) {
  LinkFixture f;
  // A link inside the tree to remove; remove_tree must delete the link and leave the outside
  // folder's contents.
  fs::create_directory_symlink(f.outside, f.root / "sub/inner-link");
  std::ofstream(f.root / "sub/a") << "a";
  auto listed = f.folder.list().value();
  std::map<std::string, EntryKind> kinds;
  for (const auto& e : listed) kinds[e.name] = e.kind;
  // The listing leaves out "." and "..", reports links as Link and does not descend into sub.
  EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"dir-link", EntryKind::Link},
                                                     {"file", EntryKind::File},
                                                     {"file-link", EntryKind::Link},
                                                     {"sub", EntryKind::Folder}}));
  ASSERT_FALSE(f.folder.remove_tree("sub"));
  EXPECT_FALSE(fs::exists(f.root / "sub"));
  EXPECT_TRUE(fs::exists(f.outside / "secret"));
  // Removing nothing is no error, and info reports it as Missing instead of failing.
  EXPECT_FALSE(f.folder.remove_tree("missing"));
  EXPECT_EQ(f.folder.info("missing").value().kind, EntryKind::Missing);
}

}  // namespace
}  // namespace velmarix::platform

namespace velmarix::platform {
namespace {

// The probe answers for the file system under the folder and leaves nothing
// behind, also where an earlier probe was cut short.
TEST(Folder, learns_whether_its_file_system_keeps_execute_marks) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "state";
  fs::create_directories(dir);
  auto folder = Folder::open(dir).value();
  struct Case {
    MarksLayer layer;
    bool kept;
  };
  for (const Case c : {Case{MarksLayer::Kept, true}, Case{MarksLayer::IgnoresChanges, false},
                       Case{MarksLayer::RefusesChanges, false}}) {
    // The layer is set on the TempDir root, which holds dir.
    set_marks_layer(tmp.path(), c.layer);
    // A leftover scratch file stands where the probe works; the probe must cope with it and remove
    // it.
    std::ofstream(dir / "probe.tmp") << "left by a probe that was killed";
    EXPECT_EQ(folder.keeps_execute_marks("probe.tmp"), c.kept) << static_cast<int>(c.layer);
    EXPECT_FALSE(fs::exists(dir / "probe.tmp"));
  }
  // The layer is process-wide, so it is turned off before other tests run.
  set_marks_layer({}, MarksLayer::Kept);
}

// A new file's mode is what the umask leaves of 0666, and set_mode gives a
// file exactly the bits it is given, a set-id bit it had going too.
TEST(Folder, learns_the_mode_of_a_new_file_and_sets_a_files_mode) {
  testing::TempDir tmp;
  auto folder = Folder::open(tmp.path()).value();
  // The made mode is 0666 less the umask: 0666 with 022 masked out gives 0644.
  for (const auto [umask, made] : {std::pair{022u, 0644u}, std::pair{027u, 0640u}, std::pair{077u, 0600u}}) {
    // umask returns the previous mask, which is restored right after the probe.
    const mode_t ours = ::umask(umask);
    auto mode = folder.new_file_mode("probe.tmp");
    ::umask(ours);
    EXPECT_EQ(mode, made) << std::oct << umask;
    EXPECT_FALSE(fs::exists(tmp.path() / "probe.tmp"));
  }
  std::ofstream(tmp.path() / "game") << "#!/bin/sh\n";
  // 04777 sets the set-user-id bit, which the first set_mode must drop for the exact match below.
  ASSERT_EQ(::chmod((tmp.path() / "game").c_str(), 04777), 0);
  for (const unsigned mode : {0755u, 0644u, 0600u}) {
    ASSERT_FALSE(folder.set_mode("game", mode));
    EXPECT_EQ(folder.info("game")->mode, mode) << std::oct << mode;
  }
}

TEST(Folder, an_exfat_drive_through_fuse_keeps_no_execute_marks) {
  auto drive = testing::ExfatMount::create();
  if (!drive) GTEST_SKIP() << drive.error();
  auto folder = Folder::open((*drive)->path()).value();
  // The probe returns false here and removes its scratch file.
  EXPECT_EQ(folder.keeps_execute_marks("probe.tmp"), false);
  EXPECT_FALSE(fs::exists((*drive)->path() / "probe.tmp"));
  // What the install meets there: a data file shows as runnable, and
  // clearing its mark answers success and changes nothing.
  std::ofstream((*drive)->path() / "readme.txt") << "data";
  // Clearing reports success, yet the file still shows as runnable.
  EXPECT_FALSE(folder.clear_executable("readme.txt"));
  EXPECT_TRUE(folder.info("readme.txt")->executable);
}

// exFAT through FUSE has neither the no-replace move nor hard links: a move
// to a new name still lands, whole, and still refuses a name taken.
TEST(Folder, an_exfat_drive_through_fuse_moves_to_a_new_name_only_when_it_is_free) {
  auto drive = testing::ExfatMount::create();
  if (!drive) GTEST_SKIP() << drive.error();
  const fs::path dir = (*drive)->path();
  auto folder = Folder::open(dir).value();
  // 200 KiB, so the copy fallback has to move several blocks and still arrive whole.
  const std::string content(200 * 1024, 'v');
  std::ofstream(dir / "a.tmp") << content;
  EXPECT_FALSE(folder.rename_new("a.tmp", folder, "a"));
  EXPECT_EQ(slurp(dir / "a"), content);
  EXPECT_FALSE(fs::exists(dir / "a.tmp"));

  std::ofstream(dir / "b.tmp") << "second";
  // The taken name is refused, and both files keep their content.
  EXPECT_EQ(folder.rename_new("b.tmp", folder, "a"), std::errc::file_exists);
  EXPECT_EQ(slurp(dir / "a"), content);
  EXPECT_EQ(slurp(dir / "b.tmp"), "second");
}

}  // namespace
}  // namespace velmarix::platform
