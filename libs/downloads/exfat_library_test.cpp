// A game library on a drive shared with another system: an exFAT image
// mounted through FUSE, where every file shows as runnable and a change of
// mode answers success and changes nothing. The game installs, verifies and
// plays there through the manager, also after a restart of the client.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "content/testing/test_build.hpp"
#include "downloads/launch.hpp"
#include "downloads/testing/manager_fixture.hpp"
#include "install/install_records.hpp"
#include "platform/folder.hpp"
#include "platform/testing/exfat_mount.hpp"

namespace velmarix::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kBuild1;
using testing::kGame;

struct ExfatLibrary : ::testing::Test, testing::ManagerFixture {
  // Publishes a build whose program notes that it ran, beside a data file
  // and a text file, and installs it into the library.
  void install_game() {
    content::testing::TestBuild b(store, std::string(kBuild1));
    b.game(std::string(kGame)).version("1.0.0");
    b.file("bin/game", "#!/bin/sh\n: > played\n");
    b.file("data/level.pak", content::testing::text_content(3000, 1));
    b.file("README.txt", "read me\n");
    auto built = b.finish();
    for (auto& f : built.manifest.files) {
      if (f.path == "bin/game") f.mode = content::FileMode::Exec;
    }
    built.manifest.launch = content::Launch{"bin/game", {}, "."};
    built.envelope.manifest = content::manifest_to_json(built.manifest).value();
    backend->publish(kGame, "stable", built);
    install_current();
  }

  // Plays the game to its end: the program notes that it ran.
  void play_to_the_end(const fs::path& dir) {
    fs::remove(dir / "played");
    auto played = Manager::play(manager, kGame, "stable");
    ASSERT_TRUE(played) << played.error().text;
    ASSERT_TRUE(ui->wait_until(
        [&] {
      return manager->running().load() == 0 && state_of(key()) == InstallState(InstallState::Installed{"1.0.0"});
        },
        120s));
    EXPECT_TRUE(fs::exists(dir / "played"));
  }
};

TEST_F(ExfatLibrary, a_game_on_an_exfat_drive_installs_verifies_and_plays) {
  // Room for the install's free-space margin (64 MiB); the image is sparse.
  auto drive = platform::testing::ExfatMount::create(256ull << 20);
  if (!drive) GTEST_SKIP() << drive.error();
  library = (*drive)->path();

  install_game();
  if (HasFatalFailure()) return;
  const fs::path dir = manager->entry(key())->dir;
  ASSERT_EQ(dir.parent_path(), library);

  ASSERT_TRUE(manager->enqueue(key(), JobKind::Verify));
  ASSERT_TRUE(ui->wait_until([&] { return !ui->notices().empty(); }, 120s));
  EXPECT_EQ(ui->notices().front().message.code, "files_verified") << ui->notices().front().message.text;
  EXPECT_EQ(state_of(key()), InstallState(InstallState::Installed{"1.0.0"}));
  play_to_the_end(dir);

  // A new start knows the drive from the installed record, without a look
  // that writes.
  open();
  start();
  EXPECT_EQ(state_of(key()), InstallState(InstallState::Installed{"1.0.0"}));
  play_to_the_end(dir);
  for (const auto& notice : ui->notices()) EXPECT_NE(notice.level, "error") << notice.message.text;
  // Nothing of the manager may hold the drive when it is unmounted.
  stop();
}

// A library installed on a drive that keeps marks, then copied with its
// times to an exFAT drive mounted where it was: every file there shows as
// runnable, which is the drive, not damage. The first Play plays, with no
// repair and no error.
TEST_F(ExfatLibrary, a_library_moved_to_an_exfat_drive_at_the_same_path_plays_at_once) {
  auto drive = platform::testing::ExfatMount::create(256ull << 20);
  if (!drive) GTEST_SKIP() << drive.error();
  install_game();
  if (HasFatalFailure()) return;
  const fs::path dir = manager->entry(key())->dir;
  stop();

  const std::string copy = "cp -a '" + library.string() + "/.' '" + (*drive)->path().string() + "/'";
  ASSERT_EQ(std::system(copy.c_str()), 0);
  ASSERT_EQ(::mount((*drive)->path().c_str(), library.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{library};
  ASSERT_TRUE(fs::status(dir / "data/level.pak").permissions() == fs::perms::all) << "the drive shows every mark";

  open();
  start();
  EXPECT_EQ(state_of(key()), InstallState(InstallState::Installed{"1.0.0"}));
  play_to_the_end(dir);
  for (const auto& notice : ui->notices()) EXPECT_NE(notice.level, "error") << notice.message.text;
  EXPECT_EQ(state_of(key()), InstallState(InstallState::Installed{"1.0.0"}));
  stop();
}

// A library installed on an exFAT drive and copied from it with cp -a to a
// drive that keeps modes holds every file as 0777, which any user of the
// computer may change. An Install there adopts the files and leaves each
// with the mode of a file it writes itself, a program also runnable.
TEST_F(ExfatLibrary, a_library_copied_from_an_exfat_drive_with_its_modes_gets_the_builds_modes_from_an_install) {
  auto drive = platform::testing::ExfatMount::create(256ull << 20);
  if (!drive) GTEST_SKIP() << drive.error();
  fs::create_directories(library);
  ASSERT_EQ(::mount((*drive)->path().c_str(), library.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  {
    struct Unmount {
      fs::path at;
      ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{library};
    install_game();
    if (HasFatalFailure()) return;
    stop();
    const fs::path copy = tmp.path() / "copy";
    ASSERT_EQ(std::system(("cp -a '" + library.string() + "' '" + copy.string() + "'").c_str()), 0);
  }
  ASSERT_EQ(std::system(("cp -a '" + (tmp.path() / "copy").string() + "/.' '" + library.string() + "/'").c_str()), 0);
  const fs::path dir = library / fs::path(manager->entry(key())->dir).filename();
  ASSERT_EQ(fs::status(dir / "data/level.pak").permissions(), fs::perms::all);

  open();
  start();
  ASSERT_TRUE(manager->enqueue(key(), JobKind::Install));
  ASSERT_TRUE(wait_for_state<InstallState::Installed>(key()));
  ASSERT_TRUE(wait_idle());
  // What a file written now gets: the umask's part of 0666.
  auto written = platform::Folder::open(tmp.path()).value().new_file_mode("mode.tmp");
  ASSERT_TRUE(written);
  const auto data = static_cast<fs::perms>(*written);
  const auto program = static_cast<fs::perms>(*written | ((*written & 0444u) >> 2));
  EXPECT_EQ(fs::status(dir / "data/level.pak").permissions(), data);
  EXPECT_EQ(fs::status(dir / "README.txt").permissions(), data);
  EXPECT_EQ(fs::status(dir / "bin/game").permissions(), program);
  play_to_the_end(dir);
  for (const auto& notice : ui->notices()) EXPECT_NE(notice.level, "error") << notice.message.text;
  stop();
}

}  // namespace
}  // namespace velmarix::downloads
