/*
 * Tests set_aside against rows of names made ahead of time. One table-driven test builds each case
 * in a fresh TempDir: it fills the names listed as taken, makes the file or folder to set aside,
 * calls set_aside, then checks where it went and that every earlier copy is unchanged. A second
 * test sets aside a path that does not exist.
 */
#include "platform/set_aside.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/slurp.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::platform {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

TEST(SetAside, moves_to_the_first_free_name_and_never_over_an_earlier_copy) {
  // A dangling link takes its name too: in "past a folder and a dangling link", names 1 and 2 are
  // taken, so 3 is expected.
  enum class Taken { File, Folder, DanglingLink };
  struct Case {
    const char* name;
    std::vector<std::pair<int, Taken>> taken;  // names of the row already there
    bool folder;                               // what is set aside
    int expected;                              // the name it gets; 0: nothing moves
  };
  // Every name from 1 to 99 as a file: the full row, where nothing may move.
  std::vector<std::pair<int, Taken>> all;
  for (int n = 1; n <= kSetAsideCopies; ++n) all.emplace_back(n, Taken::File);
  // In "into a gap", names 1 and 3 are taken and 2 is expected: the first free name counts, not
  // the one after the highest taken.
  const Case cases[] = {
      {"a fresh row", {}, false, 1},
      {"after one copy", {{1, Taken::File}}, false, 2},
      {"past a folder and a dangling link", {{1, Taken::Folder}, {2, Taken::DanglingLink}}, false, 3},
      {"into a gap", {{1, Taken::File}, {3, Taken::File}}, false, 2},
      {"a folder", {{1, Taken::Folder}}, true, 2},
      {"a full row", all, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    const fs::path path = tmp.path() / "state.json";
    // The row lives beside the set-aside file, in the same folder.
    const fs::path first = tmp.path() / "state.json.damaged";
    for (const auto& [n, kind] : c.taken) {
      const fs::path name = set_aside_name(first, n);
      if (kind == Taken::File) std::ofstream(name) << "copy " << n;
      if (kind == Taken::Folder) fs::create_directory(name);
      if (kind == Taken::DanglingLink) fs::create_symlink(tmp.path() / "nowhere", name);
    }
    if (c.folder) {
      fs::create_directory(path);
      std::ofstream(path / "inside") << "kept";
    } else {
      std::ofstream(path) << "damaged";
    }

    auto moved = set_aside(path, first);
    // With a full row, the call fails with file_exists and the file stays where it was with its
    // text.
    if (c.expected == 0) {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error(), std::errc::file_exists);
      EXPECT_EQ(slurp(path), "damaged");
    } else {
      ASSERT_TRUE(moved) << moved.error().message();
      EXPECT_EQ(*moved, set_aside_name(first, c.expected));
      // symlink_status, so that not even a link is left at `path`.
      EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
      EXPECT_EQ(slurp(c.folder ? *moved / "inside" : *moved), c.folder ? "kept" : "damaged");
    }
    // Every earlier copy is as it was.
    for (const auto& [n, kind] : c.taken) {
      const fs::path name = set_aside_name(first, n);
      switch (kind) {
        case Taken::File:
          EXPECT_EQ(slurp(name), "copy " + std::to_string(n));
          break;
        case Taken::Folder:
          // The folder must still be empty, so the moved folder neither went into it nor replaced
          // it.
          EXPECT_TRUE(fs::is_directory(fs::symlink_status(name)) && fs::is_empty(name));
          break;
        case Taken::DanglingLink:
          // Only its being a link is checked, since its target never existed.
          EXPECT_TRUE(fs::is_symlink(fs::symlink_status(name)));
          break;
      }
    }
  }
}

TEST(SetAside, a_missing_path_is_its_error_and_takes_no_name) {
  testing::TempDir tmp;
  auto moved = set_aside(tmp.path() / "gone", tmp.path() / "gone.damaged");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), std::errc::no_such_file_or_directory);
  // A failed move leaves no name of the row behind.
  EXPECT_FALSE(fs::exists(tmp.path() / "gone.damaged"));
}

}  // namespace
}  // namespace velmarix::platform
