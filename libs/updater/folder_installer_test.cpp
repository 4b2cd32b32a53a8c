#include "updater/folder_installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/testing/temp_dir.hpp"
#include "updater/leftovers.hpp"
#include "updater/testing/release_fixture.hpp"

namespace velmarix::updater {
namespace {

namespace fs = std::filesystem;
using testing::pack_folder;
using testing::slurp;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

FoundRelease release(const std::string& version) {
  FoundRelease r;
  r.version = version;
  r.announced = version;
  return r;
}

class FolderInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = dir_.path() / "apps" / "velmarix";
    write(client_ / "velmarix", "old client");
    write(client_ / "share" / "old.txt", "old");
    next_ = dir_.path() / "next";
    write(next_ / "velmarix", "new client");
    write(next_ / "share" / "new.txt", "new");
    ::chmod((next_ / "velmarix").c_str(), 0755);
    work_root_ = dir_.path() / "state" / "updates";
  }
  platform::testing::TempDir dir_;
  fs::path client_, next_, work_root_;
};

TEST_F(FolderInstallerTest, puts_the_release_in_place_and_keeps_the_old_client_in_a_private_leftover) {
  FolderInstaller installer(client_ / "velmarix", work_root_);
  auto work = installer.install(release("0.3.0"), pack_folder(next_, dir_.path()));
  ASSERT_TRUE(work) << work.error();
  EXPECT_EQ(slurp(client_ / "velmarix"), "new client");
  EXPECT_EQ(slurp(client_ / "share" / "new.txt"), "new");
  EXPECT_FALSE(fs::exists(client_ / "share" / "old.txt"));
  EXPECT_EQ(fs::status(client_ / "velmarix").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(slurp(*work / "client" / "velmarix"), "old client");
  EXPECT_TRUE(work->filename().string().starts_with("Velmarix-0.3.0-updater-"));
  struct stat st {};
  ASSERT_EQ(::stat(work->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(work_root_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  for (const auto& folder : installer.leftover_folders()) remove_updater_leftovers(folder, kPackageName);
  EXPECT_FALSE(fs::exists(*work));
  EXPECT_TRUE(fs::exists(client_ / "velmarix"));
}

TEST_F(FolderInstallerTest, refuses_archives_that_reach_outside_or_hold_links_or_no_client) {
  struct Case {
    const char* what;
    std::string command;  // makes dir/bad.tar.zst
    std::string error;
  };
  auto d = dir_.path().string();
  const Case cases[] = {
      {"a link", "mkdir -p " + d + "/l && ln -s /etc " + d + "/l/velmarix && tar --zstd -C " + d +
                     "/l -cf " + d + "/bad.tar.zst .",
       "the update archive holds an entry that is not a file or folder"},
      {"a path outside", "mkdir -p " + d + "/o/x && echo x > " + d + "/o/escape && cd " + d +
                             "/o/x && tar --zstd -P -cf " + d + "/bad.tar.zst ../escape",
       "the update archive holds a path outside its folder"},
      {"no client", "mkdir -p " + d + "/n && echo x > " + d + "/n/readme && tar --zstd -C " + d + "/n -cf " + d +
                        "/bad.tar.zst .",
       "the update holds no velmarix"},
      {"not an archive", "echo nonsense > " + d + "/bad.tar.zst", "cannot read the update archive"},
  };
  for (const auto& c : cases) {
    fs::remove(dir_.path() / "bad.tar.zst");
    ASSERT_EQ(std::system((c.command + " >/dev/null 2>&1").c_str()), 0) << c.command;
    FolderInstaller installer(client_ / "velmarix", work_root_);
    auto work = installer.install(release("0.3.0"), slurp(dir_.path() / "bad.tar.zst"));
    ASSERT_FALSE(work) << c.what;
    EXPECT_TRUE(work.error().starts_with(c.error)) << c.what << ": " << work.error();
    EXPECT_EQ(slurp(client_ / "velmarix"), "old client") << c.what;
    EXPECT_TRUE(fs::is_empty(work_root_)) << c.what;  // nothing half-unpacked stays behind
  }
}

TEST(UpdaterLeftovers, removes_only_working_folders_and_never_follows_links) {
  platform::testing::TempDir dir;
  auto tmp = dir.path() / "tmp";
  auto outside = dir.path() / "outside";
  write(outside / "keep.txt", "keep");
  struct Entry {
    const char* name;
    enum { Folder, File, Link } kind;
    bool removed;
  };
  const Entry entries[] = {
      {"Velmarix-0.3.0-updater-abc", Entry::Folder, true},
      {"Velmarix-updater-x", Entry::Folder, true},  // the prefix's "-" starts the marker
      {"Velmarix-0.3.0-updater-file", Entry::File, false},
      {"Velmarix-0.3.0-updater-link", Entry::Link, false},
      {"Other-0.3.0-updater-abc", Entry::Folder, false},
      {"Velmarix-0.3.0-abc", Entry::Folder, false},
      {"velmarix-0.3.0-updater-abc", Entry::Folder, false},  // case-sensitive
  };
  for (const auto& e : entries) {
    auto p = tmp / e.name;
    if (e.kind == Entry::Folder) {
      write(p / "inside.txt", "x");
      fs::create_directory_symlink(outside, p / "link-inside");
    } else if (e.kind == Entry::File) {
      write(p, "x");
    } else {
      fs::create_directories(tmp);
      fs::create_directory_symlink(outside, p);
    }
  }
  remove_updater_leftovers(tmp, kPackageName);
  for (const auto& e : entries) {
    EXPECT_EQ(!fs::exists(fs::symlink_status(tmp / e.name)), e.removed) << e.name;
  }
  EXPECT_EQ(slurp(outside / "keep.txt"), "keep");
  remove_updater_leftovers(dir.path() / "missing", kPackageName);  // nothing to list: nothing happens
}

}  // namespace
}  // namespace velmarix::updater
