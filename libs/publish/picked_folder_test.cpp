/*
 * Exercises scan_picked_folder against real trees built in a temporary directory. It covers file
 * and byte counts, which files are listed as executables and in what order, the cap on that list,
 * the refusal of links and special entries, the folder_missing cases and the JSON shape of
 * PickedFolder. Each test builds its own Pick, so no tree is shared.
 */
#include "publish/picked_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "content/testing/test_build.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::publish {
namespace {

namespace fs = std::filesystem;
using content::testing::write_all;

// Pick does not create root. The missing-folder test relies on root not existing until a file is
// written under it.
struct Pick {
  platform::testing::TempDir tmp;
  fs::path root = tmp.path() / "MyBuild";
};

// A program of this platform: a file with an execute bit, for `who`.
void write_program(const fs::path& path, std::string_view content, fs::perms who = fs::perms::owner_exec) {
  write_all(path, content);
  // perm_options::add keeps the bits write_all left and only adds the execute bit named by `who`.
  fs::permissions(path, who, fs::perm_options::add);
}

TEST(ScanPickedFolder, counts_files_and_bytes_and_lists_shallow_programs) {
  Pick p;
  write_program(p.root / "run.sh", "12345");
  write_all(p.root / "Game.exe", "x");  // a Windows name is no program here
  write_all(p.root / "readme.txt", "abc");
  write_program(p.root / ".hidden", "x", fs::perms::others_exec);    // any execute bit counts
  write_program(p.root / "a/b/c/deep", "x", fs::perms::group_exec);  // depth 4
  write_program(p.root / "a/b/c/d/deeper", "x");                     // depth 5
  write_program(p.root / "bin/helper", "x");
  write_program(p.root / "Bin/helper", "x");
  fs::create_directories(p.root / "empty");
  fs::permissions(p.root / "empty", fs::perms::owner_exec, fs::perm_options::add);  // a folder is no program
  auto picked = scan_picked_folder(p.root, "tok");
  ASSERT_TRUE(picked) << picked.error().text;
  EXPECT_EQ(picked->token, "tok");
  EXPECT_EQ(picked->path, p.root.string());
  EXPECT_EQ(picked->name, "MyBuild");
  // Eight files: run.sh, Game.exe, readme.txt, .hidden, deep, deeper and both helpers. The empty
  // folder adds none.
  EXPECT_EQ(picked->files, 8u);
  // 5 + 1 + 3 + 1 + 1 + 1 + 1 + 1 = 14 bytes.
  EXPECT_EQ(picked->bytes, 14u);
  // Depth 1 comes first, with ".hidden" before "run.sh" by byte order. Depth 2 follows, where
  // "Bin" precedes "bin" because 'B' sorts below 'b'. Then comes deep at depth 4. deeper, at depth
  // 5, exceeds kMaxExeDepth, and Game.exe has no execute bit.
  EXPECT_EQ(picked->exes, (std::vector<std::string>{".hidden", "run.sh", "Bin/helper", "bin/helper", "a/b/c/deep"}));
  EXPECT_FALSE(picked->exes_truncated);
}

TEST(ScanPickedFolder, a_folder_without_a_program_lists_none) {
  Pick p;
  // Neither the name nor the content makes a program; only an execute bit does.
  write_all(p.root / "game.exe", "MZ");
  write_all(p.root / "data/world.bin", "x");
  auto picked = scan_picked_folder(p.root, "t");
  ASSERT_TRUE(picked);
  EXPECT_TRUE(picked->exes.empty());
  EXPECT_EQ(picked->files, 2u);
}

TEST(ScanPickedFolder, lists_at_most_sixty_four_executables_by_depth_then_path) {
  Pick p;
  // 70 programs: the ten at depth 1 (900 to 909) sort before the sixty at depth 2. So index 10 is
  // sub/100, and the 64th entry is sub/153, which keeps 54 of the sixty. All 70 still count as
  // files.
  for (int i = 0; i < 60; ++i) write_program(p.root / ("sub/" + std::to_string(100 + i)), "");
  for (int i = 0; i < 10; ++i) write_program(p.root / std::to_string(900 + i), "");
  auto picked = scan_picked_folder(p.root, "t");
  ASSERT_TRUE(picked);
  ASSERT_EQ(picked->exes.size(), 64u);
  EXPECT_TRUE(picked->exes_truncated);
  EXPECT_EQ(picked->exes.front(), "900");
  EXPECT_EQ(picked->exes[10], "sub/100");
  EXPECT_EQ(picked->exes.back(), "sub/153");
  EXPECT_EQ(picked->files, 70u);
}

TEST(ScanPickedFolder, refuses_links_and_what_the_build_scan_refuses) {
  {
    Pick p;
    write_all(p.root / "game.exe", "x");
    fs::create_directories(p.root / "data");
    // The link points back at the root, so a walk that followed it would loop. The scan stops at
    // it and reports its relative path.
    fs::create_directory_symlink(p.root, p.root / "data/loop");
    auto picked = scan_picked_folder(p.root, "t");
    ASSERT_FALSE(picked);
    EXPECT_EQ(ui::serialize_ui_error(picked.error())["params"], (nlohmann::json{{"path", "data/loop"}}));
    EXPECT_EQ(picked.error().code, "folder_has_link");
  }
  {
    Pick p;
    write_all(p.root / "game.exe", "x");
    fs::create_directories(p.root / "run");
    // A FIFO is neither a regular file nor a folder. It gets the build scan's invalid-path wording
    // under the code "other".
    ASSERT_EQ(::mkfifo((p.root / "run/pipe").c_str(), 0600), 0);
    auto picked = scan_picked_folder(p.root, "t");
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error().code, "other");
    EXPECT_EQ(picked.error().text, "invalid path `run/pipe`: only regular files and folders are allowed in a build");
  }
}

TEST(ScanPickedFolder, a_missing_folder_or_a_file_is_folder_missing_and_a_linked_folder_is_followed) {
  Pick p;
  EXPECT_EQ(scan_picked_folder(p.root, "t").error().code, "folder_missing");
  write_all(p.tmp.path() / "file", "x");
  // An existing regular file fails is_directory just like a missing path.
  EXPECT_EQ(scan_picked_folder(p.tmp.path() / "file", "t").error().code, "folder_missing");
  write_program(p.root / "game", "x");
  // The alias is followed to the real folder, but the shown name is taken from the path as given,
  // not from its target.
  fs::create_directory_symlink(p.root, p.tmp.path() / "alias");
  auto picked = scan_picked_folder(p.tmp.path() / "alias", "t");
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->name, "alias");
  EXPECT_EQ(picked->exes, std::vector<std::string>{"game"});
  // A trailing separator still names the folder.
  EXPECT_EQ(scan_picked_folder(p.root.string() + "/", "t")->name, "MyBuild");
}

TEST(ScanPickedFolder, json_keeps_the_declared_key_order) {
  // Quotes in path and name check escaping. The expected text follows json_record's field order,
  // not alphabetical order.
  PickedFolder p{"t", "/x/My \"Build\"", "My \"Build\"", 3, 1234, {"a.exe", "b/c.exe"}, true};
  EXPECT_EQ(base::json::write(p),
            R"({"token":"t","path":"/x/My \"Build\"","name":"My \"Build\"","files":3,"bytes":1234,)"
            R"("exes":["a.exe","b/c.exe"],"exes_truncated":true})");
}

}  // namespace
}  // namespace velmarix::publish
