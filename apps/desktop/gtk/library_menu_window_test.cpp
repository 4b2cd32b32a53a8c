// A Library row's "⋯" menu in the real window, over the row below it: with
// two games installed from a freshly seeded local service, the first row's
// menu is opened; every item must take the point drawn on it (the window's
// engine answers which element lies there), and a real click (an X event) on
// "Verify files" must verify the first game and start neither. The run ends
// with the menu open, so that the screenshot shows it; the test keeps that
// screenshot in VELMARIX_WINDOW_SHOTS when set.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "gtk/testing/local_service_window.hpp"

namespace velmarix::desktop {
namespace {

namespace fs = std::filesystem;

using testing::failed_checks;
using testing::page_script;

// The page script signs in as the player and dismisses a first sign-in's consent dialog if one
// appears. It installs both games from their store pages and opens the Library, where it waits for
// exactly two rows and for every finite animation to end (infinite ones count as settled). Then it
// opens the first row's menu and hit-tests the centre of each item. The second item is clicked at
// coordinates measured once; if no non-error toast appears, the menu is reopened and the click
// repeated, for at most three tries.
constexpr const char* kMenu = R"JS(
if (!(await signedIn("player@velmarix.local"))) return JSON.stringify(checks);
// The consent question of a first sign-in stands over the page, and would take the real clicks.
const consent = await until(() => byText("dialog[open] button", "Don't share"), 5000);
if (consent) consent.click();
for (const [slug, title] of [["lantern-drift", "Lantern Drift"], ["ash-garden", "Ash Garden"]]) {
  location.hash = "#/g/" + slug;
  // This game's own button, not the one of the page shown before it.
  const mine = () => { const s = installState(); return s && s.querySelector("button[aria-label*='" + title + "']") ? s : null; };
  const state = await until(mine, 60000);
  if (!state) { put("opened_" + slug.replace("-", "_"), false, pageText()); return JSON.stringify(checks); }
  if (state.dataset.status === "not_installed") state.querySelector("button").click();
  const done = await until(() => { const s = mine(); return s && s.dataset.status === "installed" ? s : null; }, 180000);
  put("installed_" + slug.replace("-", "_"), !!done, installState() ? installState().outerHTML : pageText());
  if (!done) return JSON.stringify(checks);
}
location.hash = "#/library";
const rows = await until(() => { const r = document.querySelectorAll(".st-library .vx-row"); return r.length === 2 ? [...r] : null; }, 60000);
put("two_rows", !!rows, pageText());
if (!rows) return JSON.stringify(checks);
const still = () => document.getAnimations().every((a) => a.playState !== "running" || a.effect.getComputedTiming().iterations === Infinity);
await until(() => still() || null, 20000);
const titles = rows.map((r) => r.querySelector(".vx-row-title").textContent);
const ids = Object.fromEntries((await window.__VELMARIX_IPC__.invoke("installs", {})).map((v) => [v.title, v.game_id]));

const button = rows[0].querySelector(".vx-menu-button");
const open = async () => {
  if (button.getAttribute("aria-expanded") !== "true") button.click();
  const items = await until(() => { const l = rows[0].querySelectorAll(".vx-menu-list:not([hidden]) [role=menuitem]"); return l.length ? [...l] : null; }, 10000);
  await until(() => still() || null, 5000);
  return items;
};
const items = await open();
put("menu_open", !!items && items.length === 4, items ? items.map((i) => i.textContent) : pageText());
if (!items) return JSON.stringify(checks);
const list = rows[0].querySelector(".vx-menu-list").getBoundingClientRect();
const next = rows[1].getBoundingClientRect();
put("menu_over_next_row", list.bottom > next.top, { list: [list.top, list.bottom], nextRow: [next.top, next.bottom] });
const hits = items.map((item) => {
  const b = item.getBoundingClientRect();
  const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
  const row = hit && hit.closest(".vx-row");
  return { item: item.textContent, ok: !!hit && item.contains(hit), reached: hit ? (row ? "row " + row.querySelector(".vx-row-title").textContent + ": " : "") + (hit.closest("button") ? hit.closest("button").textContent : hit.tagName) : null };
});
put("items_take_their_points", hits.every((h) => h.ok), hits);

// A real click on Verify files: the first game is verified, and neither starts.
const verify = items[1];
const at = verify.getBoundingClientRect();
let verified = null;
for (let tries = 0; tries < 3 && !verified; tries++) {
  if (tries > 0) await open();
  await input(["click=" + Math.round(at.left + at.width / 2) + "," + Math.round(at.top + at.height / 2)]);
  verified = await until(() => [...document.querySelectorAll(".cl-toast")].find((t) => !t.classList.contains("is-error")) || null, 30000);
}
const calls = await window.__VELMARIX_IPC__.invoke("installs", {});
put("verify_reached_first_game", !!verified, { toast: verified ? verified.textContent : null, installs: calls.map((v) => [v.title, v.state.status]) });
put("no_game_started", calls.every((v) => v.state.status !== "running"), calls.map((v) => [v.title, v.state.status]));
put("rows", true, { titles, ids });
// The menu open again for the screenshot.
await open();
await sleep(600);
return JSON.stringify(checks);
)JS";

// One start of the client runs the whole script; each step it reaches records a named check in its
// report.
TEST(LibraryMenuWindowTest, a_rows_menu_is_above_the_next_row_and_its_verify_reaches_its_own_game) {
  testing::LocalServiceWindow run;
  // A non-empty reason means this machine cannot run the window against the local service, so the
  // test is skipped with that reason rather than failed.
  if (!run.unavailable().empty()) GTEST_SKIP() << run.unavailable();
  run.install_keyboard();

  // The run name "menu" also names the logs read below and the out folder the screenshot is copied
  // from.
  const testing::ClientRun menu = run.start("menu", page_script(kMenu));
  // Without an object report there are no checks to read, so the test stops here and prints the
  // client's logs.
  ASSERT_TRUE(menu.report.is_object()) << run.logs("menu");
  // A script that returns early leaves its later checks unrecorded, and failed_checks cannot see a
  // missing check, so each expected name must be present. "rows" is left out because it is always
  // recorded as true and only carries titles and ids.
  for (const char* check :
       {"installed_lantern_drift", "installed_ash_garden", "two_rows", "menu_open", "menu_over_next_row",
        "items_take_their_points", "verify_reached_first_game", "no_game_started"}) {
    EXPECT_TRUE(menu.report["checks"].contains(check)) << check;
  }
  // An empty string means no recorded check failed; otherwise the full report is printed, indented
  // by two, along with the logs.
  EXPECT_EQ(failed_checks(menu.report), "") << menu.report.dump(2) << run.logs("menu");
  // A zero exit status is required as well as passing checks.
  EXPECT_EQ(menu.status, 0) << run.logs("menu");

  // Copies are kept only when the variable is set to a non-empty folder.
  if (const char* keep = std::getenv("VELMARIX_WINDOW_SHOTS"); keep != nullptr && *keep != '\0') {
    // Every filesystem error lands in ec and is never checked, so a missing folder or file does
    // not fail the test.
    std::error_code ec;
    fs::create_directories(keep, ec);
    // The screenshot was taken with the menu open, as the script left it.
    fs::copy_file(run.home() / "out" / "menu" / "window.png", fs::path(keep) / "library-menu.png",
                  fs::copy_options::overwrite_existing, ec);
    // The report is kept beside the screenshot, replacing any earlier copy.
    fs::copy_file(run.home() / "out" / "menu" / "report.json", fs::path(keep) / "library-menu.json",
                  fs::copy_options::overwrite_existing, ec);
  }
}

}  // namespace
}  // namespace velmarix::desktop
