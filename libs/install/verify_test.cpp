#include "install/verify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "install/file_hashing.hpp"
#include "install/install.hpp"
#include "install/install_records.hpp"
#include "content/testing/folder_chunk_source.hpp"
#include "content/testing/signed_install.hpp"
#include "platform/testing/temp_dir.hpp"
#include "content/testing/test_build.hpp"

namespace velmarix::install {
namespace {

namespace fs = std::filesystem;
using content::testing::random_content;
using content::testing::read_all;
using content::testing::text_content;
using content::testing::write_all;
using Paths = std::vector<std::string>;

// bin/game.exe sorts first among the files that are not mutable, so it is the
// launch executable.
const std::map<std::string, std::string>& build_files() {
  static const std::map<std::string, std::string> files = {
      {"bin/game.exe", content::testing::random_content(3000, 1)},
      {"data/a.pak", content::testing::random_content(5000, 2)},
      {"data/b.pak", content::testing::text_content(2000, 3)},
      {"docs/manual.txt", content::testing::text_content(1500, 4)},
      {"readme.txt", content::testing::text_content(500, 5)},
      {"save/settings.ini", "volume=3\n"},
  };
  return files;
}

class Verify : public ::testing::Test {
 protected:
  void SetUp() override {
    content::testing::TestBuild b(store_, "c3c3c3c3-0000-4000-8000-000000000003");
    b.version("2.4.0");
    for (const auto& [path, content] : build_files()) {
      if (path == "save/settings.ini") {
        b.mutable_file(path, content);
      } else {
        b.file(path, content);
      }
    }
    build_ = content::testing::signed_locally(b.finish());
    ASSERT_EQ(build_.manifest.launch.exe, "bin/game.exe");
    content::testing::FolderChunkSource source(store_);
    InstallOptions options;
    options.channel = "beta";
    auto installed = install_build(dir_, build_, source, options);
    ASSERT_TRUE(installed) << installed.error().message();
  }

  content::Result<VerifyReport> verify(bool deep) { return verify_install(dir_, keys_, deep); }

  platform::testing::TempDir tmp_;
  fs::path store_ = tmp_.path() / "store";
  fs::path dir_ = tmp_.path() / "game";
  content::VerifiedManifest build_;
  std::vector<content::TrustedKey> keys_ = content::testing::local_trusted_keys();
};

TEST_F(Verify, intact_install_passes_quick_and_deep) {
  for (bool deep : {false, true}) {
    auto report = verify(deep);
    ASSERT_TRUE(report) << report.error().message();
    VerifyReport want;
    want.build_id = build_.manifest.build_id;
    want.version = "2.4.0";
    want.channel = "beta";
    want.files_checked = 5;  // the mutable file is not counted
    EXPECT_EQ(*report, want) << "deep " << deep;
  }
}

TEST_F(Verify, content_hidden_behind_restored_size_and_mtime) {
  struct Case {
    std::string path;
    bool deep;
    bool caught;
  };
  const Case cases[] = {
      {"data/a.pak", false, false},  // the quick look trusts size and time
      {"data/a.pak", true, true},
      {"bin/game.exe", false, false},  // the launch executable is judged by its record too
      {"bin/game.exe", true, true},
  };
  for (const auto& c : cases) {
    const fs::path file = dir_ / c.path;
    const auto installed_mtime = fs::last_write_time(file);
    content::testing::change_content_keeping_mtime(file);
    auto report = verify(c.deep);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->mismatched, c.caught ? Paths{c.path} : Paths{}) << c.path << " deep " << c.deep;
    EXPECT_EQ(report->missing, Paths{});
    // Back to exactly what was installed for the next case.
    content::testing::write_all(file, build_files().at(c.path));
    fs::last_write_time(file, installed_mtime);
  }
}

// The quick look trusts a file by its record: whatever order the records are
// in, each file is judged by its own, the later of two with one path.
TEST_F(Verify, quick_look_finds_each_files_record_in_any_order) {
  const fs::path record_file = state_dir_of(dir_) / "installed.json";
  auto installed = read_installed(dir_);
  ASSERT_TRUE(installed && *installed);
  const Installed original = **installed;
  // Its content changed, its size and time kept: only a look without its
  // record reads it.
  content::testing::change_content_keeping_mtime(dir_ / "data/a.pak");
  auto record_of = [&](const std::string& path) {
    return *std::ranges::find(original.files, path, &InstalledFile::path);
  };
  InstalledFile stale = record_of("data/a.pak");
  stale.mtime_ns += 1;

  struct Case {
    std::string name;
    std::function<void(std::vector<InstalledFile>&)> edit;
    bool read;
  };
  const Case cases[] = {
      {"as written", [](auto&) {}, false},
      {"reversed", [](auto& files) { std::ranges::reverse(files); }, false},
      {"a stale copy before it", [&](auto& files) { files.insert(files.begin(), stale); }, false},
      {"a stale copy after it", [&](auto& files) { files.push_back(stale); }, true},
      {"no record", [](auto& files) { std::erase_if(files, [](const auto& f) { return f.path == "data/a.pak"; }); },
       true},
  };
  for (const auto& c : cases) {
    Installed edited = original;
    c.edit(edited.files);
    content::testing::write_all(record_file, installed_to_json(edited));
    auto report = verify(false);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->mismatched, c.read ? Paths{"data/a.pak"} : Paths{}) << c.name;
  }
}

TEST_F(Verify, new_mtime_over_intact_content_is_hashed_and_passes) {
  fs::last_write_time(dir_ / "data/b.pak", fs::last_write_time(dir_ / "data/b.pak") - std::chrono::hours(5));
  for (bool deep : {false, true}) {
    auto report = verify(deep);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->mismatched, Paths{});
  }
  // The same touch over changed content is caught by the quick look too.
  content::testing::write_all(dir_ / "data/b.pak", content::testing::text_content(2000, 99));
  EXPECT_EQ(verify(false)->mismatched, Paths{"data/b.pak"});
}

TEST_F(Verify, missing_files_are_listed_never_an_error) {
  fs::remove(dir_ / "bin/game.exe");  // the launch executable
  fs::remove_all(dir_ / "docs");      // with its folder
  fs::remove(dir_ / "readme.txt");
  fs::remove(dir_ / "save/settings.ini");  // mutable: not tested at all
  for (bool deep : {false, true}) {
    auto report = verify(deep);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->missing, (Paths{"bin/game.exe", "docs/manual.txt", "readme.txt"})) << deep;
    EXPECT_EQ(report->mismatched, Paths{});
    EXPECT_EQ(report->files_checked, 5u);
  }
}

TEST_F(Verify, wrong_kinds_of_entry_are_mismatched_and_links_are_not_followed) {
  const fs::path outside = tmp_.path() / "outside";
  // Good copies of the files, reachable only through links.
  for (const char* path : {"data/a.pak", "data/b.pak", "readme.txt"}) {
    content::testing::write_all(outside / path, build_files().at(path));
  }
  fs::remove_all(dir_ / "data");
  fs::create_directory_symlink(outside / "data", dir_ / "data");  // a parent became a link
  fs::remove(dir_ / "readme.txt");
  fs::create_symlink(outside / "readme.txt", dir_ / "readme.txt");  // the file became a link
  fs::remove(dir_ / "bin/game.exe");
  fs::create_directory(dir_ / "bin/game.exe");    // a folder where a file belongs
  fs::resize_file(dir_ / "docs/manual.txt", 10);  // wrong size

  for (bool deep : {false, true}) {
    auto report = verify(deep);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->mismatched, (Paths{"bin/game.exe", "data/a.pak", "data/b.pak", "docs/manual.txt", "readme.txt"}))
        << deep;
    EXPECT_EQ(report->missing, Paths{});
  }
  // Nothing was changed on the way.
  EXPECT_EQ(content::testing::read_all(outside / "data/a.pak"), build_files().at("data/a.pak"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "data"));
}

// Files a few folders deep, where the parents of some stop being usable: only
// the files below each unusable parent are affected, whatever order the
// folders are met in and whatever their names are at other depths.
TEST(VerifyParents, a_parent_that_cannot_be_used_marks_only_the_files_below_it) {
  platform::testing::TempDir tmp;
  const fs::path store = tmp.path() / "store";
  const fs::path dir = tmp.path() / "game";
  content::testing::TestBuild b(store, "c3c3c3c3-0000-4000-8000-000000000004");
  const Paths paths = {"a/b/c/one", "a/b/two", "a/d/three", "a/four", "e/b/five", "e/six", "z/x/seven", "z/y/eight"};
  for (std::size_t i = 0; i < paths.size(); ++i) b.file(paths[i], random_content(100 + i, i));
  const auto build = content::testing::signed_locally(b.finish());
  content::testing::FolderChunkSource source(store);
  auto installed = install_build(dir, build, source, InstallOptions{});
  ASSERT_TRUE(installed) << installed.error().message();

  fs::remove_all(dir / "a/b");  // missing, with a folder below it
  fs::remove_all(dir / "e/b");
  write_all(dir / "e/b", "a file where a folder belongs");
  write_all(tmp.path() / "outside/seven", random_content(106, 6));  // the right bytes, behind a link
  fs::remove_all(dir / "z/x");
  fs::create_directory_symlink(tmp.path() / "outside", dir / "z/x");

  for (bool deep : {false, true}) {
    auto report = verify_install(dir, content::testing::local_trusted_keys(), deep);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->missing, (Paths{"a/b/c/one", "a/b/two"})) << "deep " << deep;
    EXPECT_EQ(report->mismatched, (Paths{"e/b/five", "z/x/seven"})) << "deep " << deep;
    EXPECT_EQ(report->files_checked, paths.size());
  }
}

// Many files, some of them several hashing pieces long, so that a deep look
// spreads over the workers and over the pieces of one file: what it finds,
// and the order it lists it in, is what a look at one file after another
// finds.
TEST(VerifyMany, a_deep_look_on_several_workers_lists_what_it_finds_in_manifest_order) {
  platform::testing::TempDir tmp;
  const fs::path store = tmp.path() / "store";
  const fs::path dir = tmp.path() / "game";
  content::testing::TestBuild b(store, "c3c3c3c3-0000-4000-8000-000000000005");
  constexpr std::size_t kFiles = 40;
  for (std::size_t i = 0; i < kFiles; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%02zu", i);
    const std::size_t size = i % 10 == 0 ? 2 * detail::kHashPieceSize + 100 * i : 500 + 37 * i;
    b.file(name, random_content(size, i));
  }
  const auto build = content::testing::signed_locally(b.finish());
  content::testing::FolderChunkSource source(store);
  auto installed = install_build(dir, build, source, InstallOptions{});
  ASSERT_TRUE(installed) << installed.error().message();

  Paths mismatched, missing;
  for (const auto& file : build.manifest.files) {
    const std::size_t i = &file - build.manifest.files.data();
    if (i % 7 == 3) {
      fs::remove(dir / file.path);
      missing.push_back(file.path);
    } else if (i % 3 == 1 || i == 20) {
      // The byte in the middle: inside a piece between the first and the
      // last of the large files.
      content::testing::change_content_keeping_mtime(dir / file.path);
      mismatched.push_back(file.path);
    }
  }
  for (int round = 0; round < 3; ++round) {
    auto report = verify_install(dir, content::testing::local_trusted_keys(), true);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->mismatched, mismatched);
    EXPECT_EQ(report->missing, missing);
    EXPECT_EQ(report->files_checked, kFiles);
  }
  auto quick = verify_install(dir, content::testing::local_trusted_keys(), false);
  ASSERT_TRUE(quick) << quick.error().message();
  EXPECT_EQ(quick->mismatched, Paths{});
  EXPECT_EQ(quick->missing, missing);
}

TEST_F(Verify, pending_install_is_reported_beside_the_lists) {
  Pending pending{build_.envelope, "beta", "2026-01-01T00:00:00Z"};
  content::testing::write_all(state_dir_of(dir_) / "pending.json", pending_to_json(pending));
  auto report = verify(false);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->pending);
  EXPECT_EQ(report->mismatched, Paths{});

  // Without installed.json there is nothing to verify, pending or not.
  fs::remove(state_dir_of(dir_) / "installed.json");
  auto none = verify(false);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is<content::DepotError::NotInstalled>());
}

TEST_F(Verify, recorded_build_is_tested_again_before_any_file) {
  const fs::path record = state_dir_of(dir_) / "installed.json";
  auto installed = read_installed(dir_);
  ASSERT_TRUE(installed && *installed);

  // The files are gone: a refused record must end the call before they are looked at.
  fs::remove_all(dir_ / "data");

  struct Case {
    std::string name;
    std::string record_text;
    std::string error;
  };
  Installed edited = **installed;
  const std::string version_key = "\"version\":\"2.4.0\"";
  edited.envelope.manifest.replace(edited.envelope.manifest.find(version_key), version_key.size(),
                                   "\"version\":\"2.4.1\"");
  Installed foreign = **installed;
  foreign.envelope.key_id = "prod-1";
  const Case cases[] = {
      {"edited manifest", installed_to_json(edited), "signature rejected: the manifest does not match its signature"},
      {"untrusted key", installed_to_json(foreign), "signature rejected: unknown signing key `prod-1`"},
      {"damaged record", "{\"channel\":\"beta\"}", "is damaged: missing field `envelope`"},
  };
  for (const auto& c : cases) {
    content::testing::write_all(record, c.record_text);
    auto report = verify(true);
    ASSERT_FALSE(report) << c.name;
    EXPECT_NE(report.error().message().find(c.error), std::string::npos) << c.name << ": " << report.error().message();
  }
}

}  // namespace
}  // namespace velmarix::install
