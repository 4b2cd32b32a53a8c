// One game folder through its whole life: install, damage, verification,
// repair, uninstall and a new install into what the uninstall left.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "install/install.hpp"
#include "content/testing/folder_chunk_source.hpp"
#include "content/testing/signed_install.hpp"
#include "platform/testing/temp_dir.hpp"
#include "content/testing/test_build.hpp"
#include "install/uninstall.hpp"
#include "install/verify.hpp"

namespace velmarix::install {
namespace {

namespace fs = std::filesystem;
using content::testing::random_content;
using content::testing::read_all;
using content::testing::text_content;
using content::testing::write_all;
using Paths = std::vector<std::string>;

// Lists every entry under root as a generic relative path, with folders ending in "/", so one set
// comparison checks files and the folders left behind; a folder save holding settings.ini gives
// "save/" and "save/settings.ini".
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.insert(fs::relative(e.path(), root).generic_string() + (e.is_directory() ? "/" : ""));
  }
  return out;
}

TEST(InstallLifecycle, install_tamper_verify_repair_uninstall_reinstall) {
  platform::testing::TempDir tmp;
  const fs::path store = tmp.path() / "store";
  const fs::path dir = tmp.path() / "game";
  const std::map<std::string, std::string> files = {
      {"bin/game.exe", content::testing::random_content(6000, 1)},
      {"data/level1.pak", content::testing::random_content(9000, 2)},
      {"data/level2.pak", content::testing::text_content(7000, 3)},
      {"save/settings.ini", "volume=3\n"},
  };
  content::testing::TestBuild b(store, "e5e5e5e5-0000-4000-8000-000000000005");
  for (const auto& [path, content] : files) {
    // Files under save/ are marked mutable, so the player's later change to settings.ini is
    // neither damage nor something a repair or uninstall overwrites.
    if (path.starts_with("save/")) {
      b.mutable_file(path, content);
    } else {
      b.file(path, content);
    }
  }
  const content::VerifiedManifest build = content::testing::signed_locally(b.finish());
  const auto keys = content::testing::local_trusted_keys();
  content::testing::FolderChunkSource source(store);
  InstallOptions options;
  options.channel = "stable";

  ASSERT_TRUE(install_build(dir, build, source, options));

  // Damage that hides from a quick look, a lost file, and a player's setting.
  content::testing::change_content_keeping_mtime(dir / "data/level1.pak");
  fs::remove(dir / "data/level2.pak");
  content::testing::write_all(dir / "save/settings.ini", "volume=10\n");

  // The quick check trusts size and modification time, so level1.pak, changed with its time kept,
  // passes; only the removed level2.pak shows up, and the edited mutable settings.ini is never
  // reported.
  auto quick = verify_install(dir, keys, false);
  ASSERT_TRUE(quick) << quick.error().message();
  EXPECT_EQ(quick->mismatched, Paths{});
  EXPECT_EQ(quick->missing, Paths{"data/level2.pak"});
  // The deep check hashes every file's content, which catches level1.pak.
  auto deep = verify_install(dir, keys, true);
  ASSERT_TRUE(deep) << deep.error().message();
  EXPECT_EQ(deep->mismatched, Paths{"data/level1.pak"});
  EXPECT_EQ(deep->missing, Paths{"data/level2.pak"});

  // A repair is a second install of the same build that trusts no file's
  // size and time alone.
  options.deep_verify = true;
  // With deep_verify set, the install rehashes each file rather than trusting its record, so it
  // rewrites level1.pak and level2.pak.
  auto repaired = install_build(dir, build, source, options);
  ASSERT_TRUE(repaired) << repaired.error().message();
  EXPECT_EQ(repaired->kind, InstallKind::SameBuild);
  // Two files written: the damaged level1.pak and the missing level2.pak; game.exe still matches
  // and settings.ini is left as the player changed it.
  EXPECT_EQ(repaired->files_written, 2u);
  auto after = verify_install(dir, keys, true);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->mismatched, Paths{});
  EXPECT_EQ(after->missing, Paths{});
  EXPECT_EQ(content::testing::read_all(dir / "data/level1.pak"), files.at("data/level1.pak"));
  EXPECT_EQ(content::testing::read_all(dir / "save/settings.ini"),
            "volume=10\n");  // the player's choice survives a repair

  auto removed = remove_installation(dir);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(removed->kept, Paths{"save/settings.ini"});
  // The exe and both paks go; settings.ini no longer holds the build's content, so it is kept.
  EXPECT_EQ(removed->removed, 3u);
  EXPECT_TRUE(removed->folder_left);
  // The folder stays for the kept file, with kept.json naming the game it is left to.
  EXPECT_EQ(tree(dir), (std::set<std::string>{".velmarix/", ".velmarix/kept.json", "save/", "save/settings.ini"}));
  auto gone = verify_install(dir, keys, false);
  ASSERT_FALSE(gone);
  // Only kept.json remains and there is no installed record, so verify fails with NotInstalled
  // rather than listing every file as missing.
  EXPECT_TRUE(gone.error().is<content::DepotError::NotInstalled>());

  // The same game takes its folder back and keeps the player's setting.
  options.deep_verify = false;
  auto again = install_build(dir, build, source, options);
  ASSERT_TRUE(again) << again.error().message();
  // No installed record exists, so this counts as Fresh even though the same build was installed
  // before.
  EXPECT_EQ(again->kind, InstallKind::Fresh);
  EXPECT_EQ(content::testing::read_all(dir / "save/settings.ini"), "volume=10\n");
  // After the new install, the bookkeeping folder holds only installed.json, with kept.json gone.
  EXPECT_EQ(tree(dir / ".velmarix"), std::set<std::string>{"installed.json"});
}

}  // namespace
}  // namespace velmarix::install
