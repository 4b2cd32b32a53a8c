/*
 * Tests walk_tree on a tree built in a fresh temporary folder, comparing each entry's path
 * relative to the root. They cover the kind of every entry type, that no link is entered, that a
 * folder comes before its contents, that a linked root is followed, that a missing root fails with
 * its own path, and that a visitor returning false ends the walk early without failure.
 */
#include "platform/dir_walk.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/temp_dir.hpp"

namespace velmarix::platform {
namespace {

namespace fs = std::filesystem;
using Kind = WalkEntry::Kind;

class DirWalk : public ::testing::Test {
 protected:
  void write(const fs::path& rel, std::size_t size) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << std::string(size, 'x');
  }
  testing::TempDir tmp_;
  // Set from tmp_, so tmp_ must stay declared above it and be constructed first.
  const fs::path root_ = tmp_.path();
};

TEST_F(DirWalk, reports_every_kind_without_following_links) {
  write("a/b/file", 5);
  write("top", 0);
  fs::create_directories(root_ / "empty");
  fs::create_directory_symlink(root_ / "a", root_ / "dirlink");
  // A relative target resolves against the link's own folder, so filelink names root_/top.
  fs::create_symlink("top", root_ / "filelink");
  fs::create_symlink("nowhere", root_ / "dangling");
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);

  std::map<std::string, Kind> kinds;
  std::vector<std::string> order;
  auto walked = walk_tree(root_, [&](const WalkEntry& e) {
    auto rel = e.path.lexically_relative(root_).string();
    kinds[rel] = e.kind;
    order.push_back(rel);
    if (rel == "a/b/file") {
      EXPECT_EQ(e.size, 5u);
    }
    // Link attributes are read without following, so even the dangling link reports no error.
    EXPECT_FALSE(e.attributes_error);
    return true;
  });
  ASSERT_TRUE(walked.has_value()) << walked.error().error.message();
  const std::map<std::string, Kind> want = {
      {"a", Kind::Folder},      {"a/b", Kind::Folder},    {"a/b/file", Kind::File},
      {"top", Kind::File},      {"empty", Kind::Folder},  {"dirlink", Kind::Link},
      {"filelink", Kind::Link}, {"dangling", Kind::Link}, {"pipe", Kind::Special},
  };
  EXPECT_EQ(kinds, want);  // nothing under dirlink: the link was not entered
  // A name never visited gets order.size(), which sorts after every visited one.
  auto pos = [&](const std::string& s) { return std::find(order.begin(), order.end(), s) - order.begin(); };
  EXPECT_LT(pos("a"), pos("a/b"));
  EXPECT_LT(pos("a/b"), pos("a/b/file"));
}

TEST_F(DirWalk, root_link_is_followed_and_a_missing_root_fails) {
  write("x/f", 1);
  fs::create_directory_symlink(root_ / "x", root_ / "via");
  int seen = 0;
  ASSERT_TRUE(walk_tree(root_ / "via", [&](const WalkEntry&) { return ++seen, true; }).has_value());
  // Only x/f is counted: the root itself is never passed to the visitor.
  EXPECT_EQ(seen, 1);

  auto missing = walk_tree(root_ / "nope", [](const WalkEntry&) { return true; });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().path, root_ / "nope");
  EXPECT_EQ(missing.error().error, std::errc::no_such_file_or_directory);
}

TEST_F(DirWalk, stops_when_the_visitor_says_so) {
  for (int i = 0; i < 10; ++i) write("f" + std::to_string(i), 1);
  int seen = 0;
  // The third call makes seen 3, and 3 < 3 is false, so the walk stops and still succeeds.
  EXPECT_TRUE(walk_tree(root_, [&](const WalkEntry&) { return ++seen < 3; }).has_value());
  EXPECT_EQ(seen, 3);
}

}  // namespace
}  // namespace velmarix::platform
