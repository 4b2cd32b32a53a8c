/*
 * Checks FolderWalk on a real tree in a temporary folder: which parent each build path reaches,
 * with and without creating folders, that a link or a file on the way fails the step, and that
 * emptied folders are removed upward until one still holds something.
 */
#include "platform/folder_walk.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_dir.hpp"

namespace velmarix::platform {
namespace {

namespace fs = std::filesystem;

TEST(FolderWalk, opens_parents_from_the_root_and_refuses_links_and_files_on_the_way) {
  testing::TempDir tmp;
  const auto root = tmp.path() / "root";
  fs::create_directories(root / "data/maps");
  fs::create_directories(tmp.path() / "outside");
  std::ofstream(root / "file") << "x";
  // alias leads out of the root, so a walk through it must fail rather than make anything in
  // outside.
  fs::create_directory_symlink(tmp.path() / "outside", root / "alias");
  auto folder = Folder::open(root).value();

  struct Case {
    const char* path;
    bool create;
    std::errc error;     // of a failed step; std::errc{} when the walk succeeds
    const char* parent;  // the folder reached, relative to the root; nullptr for none
  };
  const Case cases[] = {
      {"top.txt", false, {}, "."},
      {"data/maps/a.map", false, {}, "data/maps"},
      {"new/deeper/x", false, {}, nullptr},
      {"new/deeper/x", true, {}, "new/deeper"},
      {"alias/x", true, std::errc::too_many_symbolic_link_levels, nullptr},
      {"data/../alias/x", false, {}, nullptr},
      {"file/x", false, std::errc::not_a_directory, nullptr},
  };
  FolderWalk walk(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // For data/../alias/x only the failure is checked, not which error or folder it reports.
    if (std::string_view(c.path).find("..") != std::string_view::npos) {
      // A dot name is never a step: the walk fails rather than leave the root.
      EXPECT_FALSE(walk.parent_of(c.path, c.create));
      continue;
    }
    auto parent = walk.parent_of(c.path, c.create);
    if (c.error != std::errc{}) {
      ASSERT_FALSE(parent);
      EXPECT_EQ(parent.error().error, c.error) << parent.error().error.message();
      // The reported folder is the one whose step failed: root/alias for alias/x, root/file for
      // file/x.
      EXPECT_EQ(parent.error().folder, root / fs::path(c.path).parent_path());
      continue;
    }
    ASSERT_TRUE(parent) << parent.error().error.message();
    if (!c.parent) {
      EXPECT_EQ(*parent, nullptr);
      continue;
    }
    ASSERT_NE(*parent, nullptr);
    // Folders are compared by identity rather than by path, since the walk hands back an open
    // Folder.
    EXPECT_EQ((*parent)->id().value(), Folder::open(root / c.parent).value().id().value());
  }
  // Nothing was made through the link, not even in the case with create set.
  EXPECT_TRUE(fs::is_empty(tmp.path() / "outside"));
}

TEST(FolderWalk, removes_emptied_folders_up_to_the_first_that_holds_something_never_the_root) {
  testing::TempDir tmp;
  const auto root = tmp.path() / "root";
  fs::create_directories(root / "a/b/c");
  std::ofstream(root / "a/keep") << "x";
  auto folder = Folder::open(root).value();
  FolderWalk walk(folder);
  ASSERT_TRUE(walk.parent_of("a/b/c/gone", false));
  // The chain is a, a/b, a/b/c: c and b are removed, and a stays because it holds keep.
  walk.remove_empty_folders();
  EXPECT_FALSE(fs::exists(root / "a/b"));
  EXPECT_TRUE(fs::exists(root / "a/keep"));

  fs::remove(root / "a/keep");
  // Now a alone is the chain and it is empty, so it goes while the root stays.
  ASSERT_TRUE(walk.parent_of("a/gone", false));
  walk.remove_empty_folders();
  EXPECT_FALSE(fs::exists(root / "a"));
  EXPECT_TRUE(fs::exists(root));
}

}  // namespace
}  // namespace velmarix::platform
