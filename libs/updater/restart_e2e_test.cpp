// The whole road of a client update on this machine: the release script
// makes a signed release, an old client finds it, downloads and verifies it,
// puts it in place of its own folder and restarts into it. Where strace can
// follow it, the test also sees that the unpacked release reached the disk
// before it took the old client's place.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/testing/program_file.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/testing/fake_service.hpp"
#include "updater/client_folder.hpp"
#include "updater/leftovers.hpp"
#include "updater/testing/minisign_tool.hpp"
#include "updater/testing/release_fixture.hpp"

namespace velmarix::updater {
namespace {

namespace fs = std::filesystem;
using service::testing::FakeAnswer;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(SelfUpdate, an_old_client_restarts_into_a_release_made_by_the_release_script) {
  platform::testing::TempDir dir;
  const fs::path source = VELMARIX_SOURCE_DIR;
  auto client = dir.path() / "apps" / "velmarix";
  fs::create_directories(client);
  fs::copy_file(VELMARIX_UPDATER_HELPER, client / "velmarix");
  testing::mark_client_folder(client);

  // The new client: a program that tells which version started, and how.
  auto next = dir.path() / "next";
  fs::create_directories(next);
  auto marker = dir.path() / "started.txt";
  platform::testing::write_program(next / "velmarix", "#!/bin/sh\necho \"0.3.0 $*\" > " + quoted(marker) + "\n",
                                   fs::perms(0755));
  fs::create_directories(next / "share" / "icons");
  std::ofstream(next / "share" / "icons" / "velmarix.svg") << "<svg/>";

  service::testing::FakeService web;
  auto out = dir.path() / "site";
  std::string release = quoted(source / "scripts" / "release.sh") + " --version 0.3.0 --out " + quoted(out) +
                        " --client-dir " + quoted(next) + " --base-url " + web.base_url() + " --key " +
                        quoted(source / "testdata" / "updater" / "dev-updater.key") + " >/dev/null";
  ASSERT_EQ(std::system(release.c_str()), 0) << release;
  web.handle("GET", "/releases/", [out](const service::testing::RecordedRequest& r) {
    auto file = out / r.target.substr(1);
    if (r.target.find("..") != std::string::npos || !fs::is_regular_file(file)) {
      return FakeAnswer::json(404, "{}");
    }
    return FakeAnswer::bytes(200, testing::slurp(file));
  });

  auto pubkey = testing::base64_of(testing::slurp(source / "testdata" / "updater" / "dev-updater.pub"));
  auto work_root = dir.path() / "state" / "updates";
  std::string command = quoted(client / "velmarix") + " " + web.base_url() + "/releases/client/stable/latest.json " +
                        pubkey + " " + quoted(work_root);
  const auto trace = dir.path() / "trace.txt";
  const bool traced = std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0;
  if (traced) {
    command = "strace -f -qq -y -e trace=fsync,fdatasync,rename,renameat,renameat2 -o " + quoted(trace) + " " + command;
  }
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(testing::slurp(marker), "0.3.0 --updated\n");
  EXPECT_EQ(testing::slurp(client / "velmarix"), testing::slurp(next / "velmarix"));
  // The release's marker names every level of the folder: the next update may run too.
  auto own = check_own_folder(client);
  EXPECT_TRUE(own) << own.error();
  EXPECT_EQ(testing::slurp(client / "share" / "icons" / "velmarix.svg"), "<svg/>");

  if (traced) {
    // Before the exchange: the new client's file and its folder were synced
    // where they were unpacked, then moved to their place in the working
    // folder, which was synced after that move.
    std::istringstream lines(testing::slurp(trace));
    bool file = false, folder = false, moved = false, parent = false, exchanged = false;
    for (std::string line; std::getline(lines, line);) {
      const auto has = [&](std::string_view text) { return line.find(text) != std::string::npos; };
      if (has("renameat2(") && has("RENAME_EXCHANGE")) {
        exchanged = true;
        break;
      }
      if (has("fdatasync(") && has("/unpacking/velmarix>")) file = true;
      if (has("fsync(") && has("/unpacking>")) folder = true;
      if (has("rename") && has("/unpacking\"") && has("/client\"")) moved = file && folder;
      if (has("fsync(") && has("-updater-") && !has("/unpacking") && !has("/client")) parent = moved;
    }
    EXPECT_TRUE(exchanged) << testing::slurp(trace);
    EXPECT_TRUE(file && folder && moved && parent) << file << folder << moved << parent << "\n"
                                                   << testing::slurp(trace);
  }

  // The previous client waits in a leftover until the next start removes it.
  ASSERT_EQ(std::distance(fs::directory_iterator(work_root), fs::directory_iterator()), 1);
  remove_updater_leftovers(work_root, kPackageName);
  EXPECT_TRUE(fs::is_empty(work_root));
}

}  // namespace
}  // namespace velmarix::updater
