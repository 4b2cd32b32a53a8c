/*
 * Checks the path rules and file steps declared in paths.hpp against expected outcomes.
 * Table-driven cases run single paths through check_relative_path and lists through
 * check_manifest_paths, comparing both the InvalidPath reason and the path the error names. A
 * fixture with a fresh game folder checks that resolve_in_root refuses links and files on the way,
 * and that walk_error words a FolderWalk failure the same way. The last test takes one file
 * through parent creation, writing, reading, truncation and removal in that order.
 */
#include "content/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/temp_dir.hpp"

namespace velmarix::content {
namespace {

// Turns a Status into the text the cases compare: empty on success, the InvalidPath reason, or
// "unexpected " plus the message, so a wrong error kind fails the comparison instead of
// dereferencing null.
std::string reason_of(const Status& s) {
  if (s) return "";
  auto* e = s.error().get_if<DepotError::InvalidPath>();
  return e ? e->reason : "unexpected " + s.error().message();
}

std::string repeated(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(BuildPath, rules_for_one_path) {
  struct Case {
    std::string path;
    const char* reason;  // "" passes
  };
  const Case cases[] = {
      {"bin/game.exe", ""},
      {"", "empty path"},
      {repeated("\u00e9", 180), ""},  // 360 bytes
      {repeated("\u00e9", 181), "longer than 180 characters"},
      {"cafe\u0301.txt", "not NFC-normalized"},
      {"caf\u00e9.txt", ""},
      {"/a", "absolute path"},
      {"a/b/", "empty segment"},
      {"a//b", "empty segment"},
      {"./a", "`.` or `..` segment"},
      {"a/../b", "`.` or `..` segment"},
      {".velmarix/x", "`.velmarix` is reserved for the client"},
      {"deep/down/.VelMarix", "`.velmarix` is reserved for the client"},
      {".velmarix2/x", ""},
      {"a\\b", "character not allowed on Windows"},
      {"a\tb", "character not allowed on Windows"},
      {"a\x7f"
       "b",
       "character not allowed on Windows"},
      {"a\u0085b", "character not allowed on Windows"},
      {"what?", "character not allowed on Windows"},
      {"x:y", "character not allowed on Windows"},
      {"a\u00a0b", ""},
      {"name.", "segment ends with a dot or a space"},
      {"dir /x", "segment ends with a dot or a space"},
      {".hidden", ""},
      {"PROGRA~1", "looks like a Windows short name (`~` followed by a digit)"},
      {"x~0y", "looks like a Windows short name (`~` followed by a digit)"},
      {"~7", "looks like a Windows short name (`~` followed by a digit)"},
      {"a~b", ""},
      {"~", ""},
      {"con", "reserved name on Windows"},
      {"dir/CON.txt", "reserved name on Windows"},
      {"Con .txt", "reserved name on Windows"},
      {"nul.tar.gz", "reserved name on Windows"},
      {"com0", "reserved name on Windows"},
      {"lpt0", "reserved name on Windows"},
      {"COM\u00b2", "reserved name on Windows"},
      {"CONIN$.log", "reserved name on Windows"},
      {"console", ""},
      {"com10", ""},
      {"contoso.txt", ""},
      // The first failing segment decides, whatever the later ones hold.
      {"con/a\\b", "reserved name on Windows"},
  };
  for (const auto& c : cases) {
    auto result = check_relative_path(c.path);
    EXPECT_EQ(reason_of(result), c.reason) << c.path;
    // A failure must name the whole path as passed, never just the offending segment.
    if (!result) {
      EXPECT_EQ(result.error().get_if<DepotError::InvalidPath>()->path, c.path);
    }
  }
}

TEST(BuildPath, rules_for_a_list_of_paths) {
  struct Case {
    std::vector<std::string> paths;
    const char* reason;
    const char* culprit;
  };
  const Case cases[] = {
      {{"a/b", "a/c", "b"}, "", ""},
      {{"Readme.txt", "README.TXT"}, "collides with another path (case-insensitive)", "README.TXT"},
      {{"x", "x"}, "collides with another path (case-insensitive)", "x"},
      {{"\u0130.txt", "i\u0307.txt"}, "collides with another path (case-insensitive)", "i\u0307.txt"},
      {{"a", "A/b"}, "is both a file and a folder", "a"},
      {{"A/b", "a"}, "is both a file and a folder", "a"},
      {{"d/e/f", "D/E"}, "is both a file and a folder", "D/E"},
      {{"ab", "a/b"}, "", ""},
      // Checked in list order: the collision of the second path comes before
      // the rule broken by the third.
      {{"q", "Q", "con"}, "collides with another path (case-insensitive)", "Q"},
      {{"q", "con", "Q"}, "reserved name on Windows", "con"},
  };
  for (const auto& c : cases) {
    // std::string has no path member, so HasPath is false and each element is taken as the text
    // itself.
    auto result = check_manifest_paths(c.paths);
    EXPECT_EQ(reason_of(result), c.reason) << c.paths[0] << " " << c.paths[1];
    if (!result) {
      EXPECT_EQ(result.error().get_if<DepotError::InvalidPath>()->path, c.culprit);
    }
  }
}

// Satisfies HasPath through its path member; tag records the starting position so the stability of
// the sort can be seen.
struct Scanned {
  std::string path;
  int tag = 0;
};

TEST(BuildPath, scanned_files_sort_by_bytes_and_check_like_a_manifest) {
  std::vector<Scanned> files = {{"b", 0}, {"a/b", 1}, {"a", 2}, {"B", 3}, {"\u00e9", 4}, {"a-", 5}, {"a", 6}};
  sort_scanned_files(files);
  std::vector<std::string> order;
  for (const auto& f : files) order.push_back(f.path + ":" + std::to_string(f.tag));
  EXPECT_EQ(order, (std::vector<std::string>{"B:3", "a:2", "a:6", "a-:5", "a/b:1", "b:0", "\u00e9:4"}));
  // "B" and "b" are equal once lower-cased, and the duplicate "a" collides too.
  EXPECT_EQ(reason_of(check_scanned_paths(files)), "collides with another path (case-insensitive)");
}

TEST(BuildPath, relative_build_path_from_a_scanned_file) {
  struct Case {
    std::string platform;
    std::string result;  // the build path, or the reason
  };
  const Case cases[] = {
      {"bin/game.exe", "bin/game.exe"},
      {"bin//./data/x", "bin/data/x"},
      {"cafe\u0301/x", "caf\u00e9/x"},  // names are normalised here, unlike in the rules
      {"/abs", "unexpected path component"},
      {"./a", "unexpected path component"},
      {"a/../b", "unexpected path component"},
      {"a/\xff", "file name is not valid Unicode"},
      {"a/con", "reserved name on Windows"},
      {"a\\b", "character not allowed on Windows"},
      {"", "empty path"},
  };
  for (const auto& c : cases) {
    auto r = relative_build_path(c.platform);
    // reason_of takes a Status, so the error is rewrapped as std::unexpected to build one.
    EXPECT_EQ(r ? *r : reason_of(std::unexpected(r.error())), c.result) << c.platform;
  }
  auto bad = relative_build_path("a/\xff");
  ASSERT_FALSE(bad);
  // The error names the path with the invalid byte replaced by U+FFFD, whose UTF-8 form is EF BF
  // BD.
  EXPECT_EQ(bad.error().get_if<DepotError::InvalidPath>()->path, "a/\xef\xbf\xbd");
}

// root is initialised from tmp, which works only because tmp is declared first.
class ResolveInRoot : public ::testing::Test {
 protected:
  platform::testing::TempDir tmp;
  std::filesystem::path root = tmp.path() / "game";
  void SetUp() override { std::filesystem::create_directories(root / "data"); }
};

TEST_F(ResolveInRoot, joins_missing_and_real_parent_folders) {
  EXPECT_EQ(resolve_in_root(root, "data/new/deeper/file.bin").value(), root / "data/new/deeper/file.bin");
  EXPECT_EQ(resolve_in_root(root, "top.txt").value(), root / "top.txt");
}

TEST_F(ResolveInRoot, refuses_a_parent_that_is_a_link_even_inside_the_root) {
  // The link points back into the root, yet passing through it as a parent is still refused.
  std::filesystem::create_directory_symlink(root / "data", root / "alias");
  EXPECT_EQ(reason_of(std::unexpected(resolve_in_root(root, "alias/file").error())),
            "goes through a link or a junction");
  // The target itself is not examined: whether it may be a link is the caller's concern.
  EXPECT_TRUE(resolve_in_root(root, "alias"));
  EXPECT_TRUE(is_link(root / "alias"));
  EXPECT_FALSE(is_link(root / "data"));
  // A missing path is not a link: is_link answers false when nothing can be read.
  EXPECT_FALSE(is_link(root / "missing"));
}

TEST_F(ResolveInRoot, refuses_a_parent_that_is_a_file_and_breaks_no_rule_silently) {
  std::ofstream(root / "data" / "f") << "x";
  EXPECT_EQ(reason_of(std::unexpected(resolve_in_root(root, "data/f/g").error())), "a parent is not a folder");
  // The single-path rules still apply inside resolve_in_root, even when every parent on disk is
  // fine.
  EXPECT_EQ(reason_of(std::unexpected(resolve_in_root(root, "data/con").error())), "reserved name on Windows");
}

TEST_F(ResolveInRoot, a_walk_from_the_folder_handle_fails_in_the_same_words) {
  std::filesystem::create_directory_symlink(root / "data", root / "alias");
  std::ofstream(root / "data" / "f") << "x";
  auto folder = platform::Folder::open(root).value();
  for (const char* path : {"alias/file", "data/f/g"}) {
    SCOPED_TRACE(path);
    // A fresh walk per path, so one path's failure leaves nothing behind for the next.
    platform::FolderWalk walk(folder);
    auto parent = walk.parent_of(path, true);
    ASSERT_FALSE(parent);
    EXPECT_EQ(walk_error(path, parent.error()).message(), resolve_in_root(root, path).error().message());
  }
}

TEST(FileSteps, parent_folders_and_files) {
  platform::testing::TempDir tmp;
  const auto target = join_name(tmp.path() / "a" / "b", "c.txt");
  ASSERT_TRUE(create_parent_dirs(target));
  // A second call over folders that already exist succeeds, and a bare name has no parent to
  // create.
  ASSERT_TRUE(create_parent_dirs(target));  // existing folders are fine
  EXPECT_TRUE(create_parent_dirs("bare-name"));
  std::ofstream(tmp.path() / "file") << "x";
  auto blocked = create_parent_dirs(tmp.path() / "file" / "sub" / "x");
  ASSERT_FALSE(blocked);
  // The Io error names the parent that could not be made, below the file blocking it.
  EXPECT_EQ(blocked.error().get_if<DepotError::Io>()->path, tmp.path() / "file" / "sub");

  EXPECT_FALSE(open_for_reading(target));  // never created
  auto w = create_for_writing(target);
  ASSERT_TRUE(w);
  const std::byte data[] = {std::byte{'h'}, std::byte{'i'}};
  // write_all, like remove_file_at below, returns a falsy value on success.
  ASSERT_FALSE(w->write_all(data));
  w->close();
  EXPECT_EQ(open_for_reading(target)->size().value(), 2u);
  // Creating an existing file for writing empties it.
  EXPECT_EQ(create_for_writing(target)->size().value(), 0u);  // truncated
  EXPECT_FALSE(remove_file_at(target));
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace velmarix::content
