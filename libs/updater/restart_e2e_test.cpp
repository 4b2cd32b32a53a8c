// The whole road of a client update on this machine: the release script
// makes a signed release, an old client finds it, downloads and verifies it,
// puts it in place of its own folder and restarts into it. The update is
// kept once the new client said it started; one that ends at once or stays
// silent is put back, and the old client runs again and says so. Where
// strace can follow it, the test also sees that the unpacked release reached
// the disk before it took the old client's place.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/testing/program_file.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/testing/fake_service.hpp"
#include "updater/client_folder.hpp"
#include "updater/failed_update.hpp"
#include "updater/leftovers.hpp"
#include "updater/restart_guard.hpp"
#include "updater/testing/minisign_tool.hpp"
#include "updater/testing/release_fixture.hpp"

namespace velmarix::updater {
namespace {

namespace fs = std::filesystem;
using service::testing::FakeAnswer;
using namespace std::chrono_literals;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Waits for `done` up to the two minutes that tell a hang; answers its last word.
template <typename Done>
bool wait_for(Done done) {
  const auto end = std::chrono::steady_clock::now() + 2min;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::istringstream in(testing::slurp(file));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// An old client (the miniature of testing/helpers) in a folder of its own,
// and a release of version 0.3.0 made by the release script from `next`,
// served by a fake web host.
class ReleasedUpdate {
 public:
  ReleasedUpdate() {
    fs::create_directories(client);
    fs::copy_file(VELMARIX_UPDATER_HELPER, client / "velmarix");
    testing::mark_client_folder(client);
    fs::create_directories(next);
    web.handle("GET", "/releases/", [out = out](const service::testing::RecordedRequest& r) {
      auto file = out / r.target.substr(1);
      if (r.target.find("..") != std::string::npos || !fs::is_regular_file(file)) {
        return FakeAnswer::json(404, "{}");
      }
      return FakeAnswer::bytes(200, testing::slurp(file));
    });
  }

  // Packs `next` as the release, with the script the releases are made with.
  void release() {
    std::string release = quoted(source / "scripts" / "release.sh") + " --version 0.3.0 --out " + quoted(out) +
                          " --client-dir " + quoted(next) + " --base-url " + web.base_url() + " --key " +
                          quoted(source / "testdata" / "updater" / "dev-updater.key") + " >/dev/null";
    ASSERT_EQ(std::system(release.c_str()), 0) << release;
  }

  // The old client's command: it checks, restarts into the release, and the
  // guard it starts waits `wait` for the new client's word.
  std::string command(std::chrono::milliseconds wait) const {
    auto pubkey = testing::base64_of(testing::slurp(source / "testdata" / "updater" / "dev-updater.pub"));
    return quoted(client / "velmarix") + " " + web.base_url() + "/releases/client/stable/latest.json " + pubkey + " " +
           quoted(work_root) + " " + quoted(report) + " " + std::to_string(wait.count());
  }

  std::size_t installer_downloads() const {
    std::size_t n = 0;
    for (const auto& r : web.requests()) n += r.target.ends_with(".tar.zst") ? 1 : 0;
    return n;
  }

  platform::testing::TempDir dir;
  const fs::path source = VELMARIX_SOURCE_DIR;
  const fs::path client = dir.path() / "apps" / "velmarix";
  const fs::path next = dir.path() / "next";
  const fs::path out = dir.path() / "site";
  const fs::path work_root = dir.path() / "state" / "updates";
  const fs::path report = dir.path() / "report.txt";
  service::testing::FakeService web;
};

TEST(SelfUpdate, an_old_client_restarts_into_a_release_made_by_the_release_script) {
  ReleasedUpdate update;
  // The new client: a program that says it started, then tells which
  // version started, and how.
  auto marker = update.dir.path() / "started.txt";
  platform::testing::write_program(update.next / "velmarix",
                                   "#!/bin/sh\n: > \"$" + std::string(kStartedVariable) + "\"\necho \"0.3.0 $6\" > " +
                                       quoted(marker) + "\n",
                                   fs::perms(0755));
  fs::create_directories(update.next / "share" / "icons");
  std::ofstream(update.next / "share" / "icons" / "velmarix.svg") << "<svg/>";
  update.release();

  std::string command = update.command(kStartWait);
  const auto trace = update.dir.path() / "trace.txt";
  const bool traced = std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0;
  if (traced) {
    command = "strace -f -qq -y -e trace=fsync,fdatasync,rename,renameat,renameat2 -o " + quoted(trace) + " " + command;
  }
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(testing::slurp(marker), "0.3.0 --updated\n");
  EXPECT_EQ(testing::slurp(update.client / "velmarix"), testing::slurp(update.next / "velmarix"));
  // The release's marker names every level of the folder: the next update may run too.
  auto own = check_own_folder(update.client);
  EXPECT_TRUE(own) << own.error();
  EXPECT_EQ(testing::slurp(update.client / "share" / "icons" / "velmarix.svg"), "<svg/>");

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

  // Once the new client said it started, the guard removes the working
  // folder with the previous client, and records no failure.
  EXPECT_TRUE(wait_for([&] { return fs::is_empty(update.work_root); }))
      << fs::directory_iterator(update.work_root)->path();
  EXPECT_FALSE(fs::exists(update.work_root / kFailedUpdateFile));
}

struct BrokenRelease {
  const char* name;
  std::string program;  // the release's client
  std::chrono::milliseconds wait;
  std::string reason;
};

class BrokenReleaseTest : public ::testing::TestWithParam<BrokenRelease> {};

TEST_P(BrokenReleaseTest, is_put_back_and_the_old_client_runs_again_and_says_so) {
  const auto& param = GetParam();
  ReleasedUpdate update;
  platform::testing::write_program(update.next / "velmarix", param.program, fs::perms(0755));
  update.release();
  const std::string old_client = testing::slurp(update.client / "velmarix");

  // The old client restarts into the release (the same process goes on as
  // the new client, which ends or is ended), and comes back.
  // Bounded, so that a silent client nobody ends cannot hang the suite.
  (void)std::system(("timeout 300 " + update.command(param.wait)).c_str());
  ASSERT_TRUE(wait_for([&] { return lines_of(update.report).size() >= 4; })) << "the old client did not run again:\n"
                                                                             << testing::slurp(update.report);
  auto lines = lines_of(update.report);
  ASSERT_EQ(lines.size(), 4u) << testing::slurp(update.report);
  EXPECT_TRUE(lines[1].starts_with("checked {\"status\":\"ready\",\"version\":\"0.3.0\"")) << lines[1];

  // The old client is back in its folder and ran again: from its start it
  // says the update did not start, and its check finds the same release but
  // does not download it again.
  EXPECT_EQ(testing::slurp(update.client / "velmarix"), old_client);
  auto own = check_own_folder(update.client);
  EXPECT_TRUE(own) << own.error();
  const std::string message = "The update to version 0.3.0 did not start (" + param.reason +
                              "), so version 0.2.3 was put back. Version 0.3.0 is not installed again for a day; "
                              "a newer release is.";
  for (std::size_t i : {2u, 3u}) {
    auto snapshot = nlohmann::json::parse(lines[i].substr(lines[i].find('{')), nullptr, false);
    EXPECT_EQ(snapshot["status"], "failed") << lines[i];
    EXPECT_EQ(snapshot["reason"], "did_not_start") << lines[i];
    EXPECT_EQ(snapshot["message"], message) << lines[i];
    EXPECT_EQ(snapshot["current_version"], "0.2.3") << lines[i];
  }
  EXPECT_EQ(update.installer_downloads(), 1u);

  // Nothing of the release that did not start is left; the record is.
  EXPECT_TRUE(wait_for([&] {
    for (const auto& entry : fs::directory_iterator(update.work_root))
      if (entry.path().filename() != kFailedUpdateFile) return false;
    return true;
  }));
  auto failed = read_failed_update(update.work_root / kFailedUpdateFile);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->version, "0.3.0");
  EXPECT_EQ(failed->previous_version, "0.2.3");
}

INSTANTIATE_TEST_SUITE_P(SelfUpdate, BrokenReleaseTest,
                         ::testing::Values(
                             // A loader that cannot start the client (a missing library, a too
                             // new C library) ends it at once with 127.
                             BrokenRelease{"ends_at_once", "#!/bin/sh\nexit 127\n", kStartWait,
                                           "it ended before it had started"},
                             // Silent: the guard waits a short while, then ends it.
                             BrokenRelease{"stays_silent", "#!/bin/sh\nexec sleep 600\n", 2s,
                                           "it did not finish starting within 2 s and was ended"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmarix::updater
