// A studio's path through the real window against a freshly seeded local
// service: the creator signs in through the development form, publishes a
// folder the test made as a new build of the studio's Lantern Drift through
// the game's Builds tab (folder, program, version, channel, upload), sees it
// live on Stable, then installs the game from its store page. The installed
// files must be the folder's, bytes and execute bits; the service must hold
// the build, signed, with every chunk, and serve it on Stable.
//
// The chooser the page opens is the desktop's own dialog, which a page script
// cannot drive: the client is started with --self-test-pick-folder, so the
// pick answers the test's folder as a user's choice would.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "content/testing/test_build.hpp"
#include "gtk/testing/local_service_window.hpp"
#include "platform/testing/slurp.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::desktop {
namespace {

namespace fs = std::filesystem;

using platform::testing::slurp;
using testing::failed_checks;
using testing::page_script;

constexpr const char* kVersion = "2.0.0";

// The development sign-in, then the publication and the install, each step a
// named check. FOLDER_NAME and VERSION come first.
constexpr const char* kPublish = R"JS(
const done = () => JSON.stringify(checks);
if (!(await signedIn("creator@velmarix.local"))) return done();

// The studio's game in the Workshop, then its Builds tab.
location.hash = "#/workshop";
const row = await until(() => [...document.querySelectorAll("a.vx-row")].find(
  (a) => a.querySelector(".vx-row-title")?.textContent.trim() === "Lantern Drift"), 60000);
put("game_listed", row, pageText());
if (!row) return done();
row.click();
const tab = await until(() => byText(".ws-tabs a", "Builds"), 30000);
put("builds_tab", tab, pageText());
if (!tab) return done();
tab.click();
const upload = await until(() => document.querySelector(".ws-upload"), 30000);
const choose = await until(() => upload && byText(".ws-upload .ws-folder button", "Choose a folder…"), 60000);
put("folder_offered", choose, upload ? upload.innerText : pageText());
if (!choose) return done();
choose.click();

// The pick: the folder's name and size, its one program chosen.
const name = await until(() => document.querySelector(".ws-upload .ws-folder-name"), 60000);
const panel = () => document.querySelector(".ws-upload").innerText;
put("folder_picked", name && name.textContent === FOLDER_NAME, name ? name.textContent : panel());
if (!name) return done();
const exe = await until(() => document.querySelector(".ws-upload select[id^='ws-exe-']"), 10000);
put("program_listed", exe && [...exe.options].map((o) => o.value).join(",") === "drift" && exe.value === "drift",
    exe ? [...exe.options].map((o) => o.value) : panel());
if (!exe) return done();
const version = document.querySelector(".ws-upload input[id^='ws-version-']");
type(version, VERSION);
const channel = document.querySelector(".ws-upload select[id^='ws-channel-']");
put("channel_stable", channel && channel.value === "stable", channel ? channel.value : panel());
const submit = await until(() => {
  const b = document.querySelector(".ws-upload button[type=submit]");
  return b && !b.disabled ? b : null;
}, 30000);
put("upload_ready", submit, panel());
if (!submit) return done();
submit.click();

// The upload runs (declare, chunks, finalize, promote) and ends in its result
// or a failure shown in the panel.
const outcome = await until(() => {
  const text = panel();
  if (text.includes("uploaded")) return { ok: true, text };
  const failed = document.querySelector(".ws-upload form .vx-notice");
  return failed && failed.innerText.trim() ? { ok: false, text } : null;
}, 240000);
put("published", outcome && outcome.ok && outcome.text.includes("Live on Stable."), outcome ? outcome.text : panel());
if (!outcome || !outcome.ok) return done();

// The build list shows it, live on Stable.
const listed = await until(() => [...document.querySelectorAll("table[data-table=builds] tbody tr")].find(
  (tr) => tr.cells[0].textContent.includes(VERSION) && tr.cells[5].textContent.includes("Stable")), 30000);
put("build_listed", listed, document.querySelector("table[data-table=builds]")?.innerText ?? pageText());

// The store page installs what Stable now serves.
const state = await openGame("lantern-drift");
put("install_offered", state && state.dataset.status === "not_installed", state ? state.dataset.status : pageText());
if (!state) return done();
state.querySelector("button").click();
const installed = await until(() => { const s = installState(); return s && s.dataset.status === "installed" ? s : null; }, 180000);
put("installed_shown", installed && installed.textContent.includes("Play"), installState() ? installState().outerHTML : pageText());
return done();
)JS";

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Every regular file under `root` by its relative path: its bytes and whether
// its owner may run it. The client's own state folder is not the game's.
struct FileState {
  std::string bytes;
  bool exec = false;
  bool operator==(const FileState&) const = default;
};
std::map<std::string, FileState> files_of(const fs::path& root) {
  std::map<std::string, FileState> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename() == ".velmarix" && it.depth() == 0) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    const bool exec = (it->status(ec).permissions() & fs::perms::owner_exec) != fs::perms::none;
    files[fs::relative(it->path(), root).string()] = {slurp(it->path()), exec};
  }
  return files;
}

TEST(LocalServicePublishWindowTest, a_creator_publishes_a_folder_through_the_page_and_installs_that_build) {
  platform::testing::TempDir dir;
  // The build: a program (with its execute bit), a text and a binary file
  // large enough for several chunks; neither data file may run. Its folder's
  // name has a space, as a user's folders often do.
  const fs::path build = dir.path() / "Drift build";
  write_file(build / "drift", "#!/bin/sh\ncd \"$(dirname \"$0\")\" || exit 1\ncat data/notes.txt\n");
  fs::permissions(build / "drift", fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add);
  write_file(build / "data" / "notes.txt", "Lantern Drift 2.0.0, published from the window.\n");
  write_file(build / "data" / "river.bin", content::testing::random_content(1200 * 1024, 5));
  const auto published = files_of(build);
  ASSERT_EQ(published.size(), 3u);

  testing::LocalServiceWindow run({.client_args = {"--self-test-pick-folder", build.string()}});
  if (!run.unavailable().empty()) GTEST_SKIP() << run.unavailable();
  const testing::ClientRun client =
      run.start("publish", "const FOLDER_NAME = " + nlohmann::json(build.filename().string()).dump() +
                               ";\nconst VERSION = " + nlohmann::json(kVersion).dump() + ";\n" + page_script(kPublish));
  ASSERT_TRUE(client.report.is_object()) << run.logs("publish");
  for (const char* check : {"dev_sign_in_offered", "signed_in", "game_listed", "builds_tab", "folder_offered",
                            "folder_picked", "program_listed", "channel_stable", "upload_ready", "published",
                            "build_listed", "install_offered", "installed_shown"}) {
    EXPECT_TRUE(client.report["checks"].contains(check)) << check;
  }
  EXPECT_EQ(failed_checks(client.report), "") << run.logs("publish");
  EXPECT_EQ(client.status, 0) << run.logs("publish");

  // The installed game is the folder: the same files, bytes and execute bits,
  // none of the seeded build's.
  const auto installed = files_of(run.games() / "lantern-drift");
  EXPECT_EQ(installed.size(), published.size());
  for (const auto& [path, file] : published) {
    auto it = installed.find(path);
    ASSERT_NE(it, installed.end()) << path << " not installed";
    EXPECT_TRUE(it->second.bytes == file.bytes) << path;
    EXPECT_EQ(it->second.exec, file.exec) << path;
  }

  // At the service: the build of that version, ready and signed, every chunk
  // of it stored, served on Stable, its program declared as one.
  auto builds = run.query(
      "SELECT b.id, b.status, b.signature IS NOT NULL, m.manifest FROM builds b JOIN games g "
      "ON g.id = b.game_id JOIN build_manifests m ON m.build_id = b.id WHERE g.slug = 'lantern-drift' AND b.version = "
      "?",
      {kVersion});
  ASSERT_EQ(builds.size(), 1u);
  const std::string build_id = builds[0][0];
  EXPECT_EQ(builds[0][1], "ready");
  EXPECT_EQ(builds[0][2], "1");
  auto channel = run.query(
      "SELECT c.build_id FROM channels c JOIN games g ON g.id = c.game_id "
      "WHERE g.slug = 'lantern-drift' AND c.channel = 'stable'");
  ASSERT_EQ(channel.size(), 1u);
  EXPECT_EQ(channel[0][0], build_id);
  nlohmann::json manifest = nlohmann::json::parse(builds[0][3], nullptr, false);
  ASSERT_TRUE(manifest.is_object()) << builds[0][3];
  std::map<std::string, std::string> modes;
  for (const auto& file : manifest.value("files", nlohmann::json::array())) {
    modes[file.value("path", "")] = file.value("mode", "");
  }
  EXPECT_EQ(modes, (std::map<std::string, std::string>{{"drift", "exec"},
                                                       {"data/notes.txt", "file"},
                                                       {"data/river.bin", "file"}}))
      << builds[0][3];
  EXPECT_EQ(manifest["launch"].value("exe", ""), "drift");
  const auto chunks = run.query("SELECT hash FROM build_chunks WHERE build_id = ?", {build_id});
  EXPECT_FALSE(chunks.empty());
  for (const auto& row : chunks) {
    EXPECT_TRUE(fs::exists(run.service_data() / "chunks" / row[0].substr(0, 2) / row[0])) << row[0];
  }
}

}  // namespace
}  // namespace velmarix::desktop
