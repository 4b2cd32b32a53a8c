// A player's path through the real window against a freshly seeded local
// service: the page is driven through its own interface as a user drives it
// (the development sign-in form, the game page's install button, the actions
// menu and the uninstall dialog), and what the client did is checked on disk.
//
// The client starts twice on the same folders: the first start signs in and
// installs Lantern Drift, and ends; the test then reads the game folder and
// the install registry; the second start finds the game shown as installed
// (the session, kept in a real keyring, and the install outlive the client)
// and uninstalls it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "gtk/testing/local_service_window.hpp"
#include "platform/testing/slurp.hpp"

namespace velmarix::desktop {
namespace {

namespace fs = std::filesystem;

using platform::testing::slurp;
using testing::failed_checks;
using testing::page_script;

constexpr const char* kInstall = R"JS(
if (!(await signedIn("player@velmarix.local"))) return JSON.stringify(checks);
const state = await openGame("lantern-drift");
put("install_offered", state && state.dataset.status === "not_installed", state ? state.dataset.status : pageText());
if (!state) return JSON.stringify(checks);
state.querySelector("button").click();
// The button follows the install: downloading, then the game to play.
const done = await until(() => { const s = installState(); return s && s.dataset.status === "installed" ? s : null; }, 180000);
put("installed_shown", done && done.textContent.includes("Play"), installState() ? installState().outerHTML : pageText());
return JSON.stringify(checks);
)JS";

constexpr const char* kUninstall = R"JS(
if (!(await signedIn("player@velmarix.local"))) return JSON.stringify(checks);
const state = await openGame("lantern-drift");
put("installed_after_restart", state && state.dataset.status === "installed", state ? state.dataset.status : pageText());
if (!state) return JSON.stringify(checks);
document.querySelector(".st-game-actions .vx-menu-button").click();
const item = await until(() => byText(".st-game-actions [role=menuitem]", "Uninstall"), 10000);
put("uninstall_offered", item, pageText());
if (!item) return JSON.stringify(checks);
item.click();
const confirm = await until(() => byText("dialog[open] .vx-dialog-actions button", "Uninstall"), 10000);
put("uninstall_asked", confirm && document.querySelector("dialog[open]").textContent.includes("Uninstall Lantern Drift?"),
    pageText());
if (!confirm) return JSON.stringify(checks);
confirm.click();
// The dialog closes once the uninstall has answered; the button offers the
// install again. (The consent question of a first play may be open beside it.)
const asking = () => [...document.querySelectorAll("dialog[open]")].find((d) => d.textContent.includes("Uninstall Lantern Drift?"));
const gone = await until(() => {
  const s = installState();
  return s && s.dataset.status === "not_installed" && !asking() ? s : null;
}, 60000);
const dialog = asking();
put("uninstalled_shown", gone && gone.textContent.includes("Install"),
    dialog ? "dialog still open: " + dialog.outerHTML : installState() ? installState().outerHTML : pageText());
return JSON.stringify(checks);
)JS";

TEST(LocalServiceWindowTest, a_player_signs_in_installs_and_uninstalls_a_seeded_game_through_the_page) {
  testing::LocalServiceWindow run;
  if (!run.unavailable().empty()) GTEST_SKIP() << run.unavailable();

  // The first start: signed in, installed, and the page showed it.
  const testing::ClientRun installed = run.start("install", page_script(kInstall));
  ASSERT_TRUE(installed.report.is_object()) << run.logs("install");
  for (const char* check : {"dev_sign_in_offered", "signed_in", "install_offered", "installed_shown"}) {
    EXPECT_TRUE(installed.report["checks"].contains(check)) << check;
  }
  EXPECT_EQ(failed_checks(installed.report), "") << run.logs("install");
  EXPECT_EQ(installed.status, 0) << run.logs("install");

  // On disk: the seeded build in the games folder, its start script a
  // program, and the game in the install registry.
  const fs::path game = run.games() / "lantern-drift";
  EXPECT_TRUE(slurp(game / "run.sh").starts_with("#!/bin/sh\n# Lantern Drift 1.0.0:"));
  std::error_code ec;
  EXPECT_NE(fs::status(game / "run.sh", ec).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::file_size(game / "data" / "world.bin", ec), 3u << 20);
  EXPECT_EQ(slurp(game / "README.txt"), "Lantern Drift 1.0.0\nA seeded game of the local Velmarix service.\n");
  ASSERT_FALSE(run.state_dir().empty()) << "no install registry";
  const fs::path registry = run.state_dir() / "installs.json";
  EXPECT_NE(slurp(registry).find("\"lantern-drift\""), std::string::npos) << slurp(registry);

  // The second start: still signed in, the game shown installed, then
  // uninstalled through the menu and its dialog.
  const testing::ClientRun uninstalled = run.start("uninstall", page_script(kUninstall));
  ASSERT_TRUE(uninstalled.report.is_object()) << run.logs("uninstall");
  for (const char* check :
       {"signed_in", "installed_after_restart", "uninstall_offered", "uninstall_asked", "uninstalled_shown"}) {
    EXPECT_TRUE(uninstalled.report["checks"].contains(check)) << check;
  }
  // The session came back from the vault: no second sign-in was offered.
  EXPECT_FALSE(uninstalled.report["checks"].contains("dev_sign_in_offered"));
  EXPECT_EQ(failed_checks(uninstalled.report), "") << run.logs("uninstall");
  EXPECT_EQ(uninstalled.status, 0) << run.logs("uninstall");

  // The game's folder is gone and the registry no longer lists it.
  EXPECT_FALSE(fs::exists(game));
  EXPECT_EQ(slurp(registry).find("\"lantern-drift\""), std::string::npos) << slurp(registry);
}

}  // namespace
}  // namespace velmarix::desktop
