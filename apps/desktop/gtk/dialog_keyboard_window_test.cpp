// Tab and Shift+Tab round every kind of dialog in the real window, with real
// key presses (XTest) against a freshly seeded local service: the consent
// question, the report, purchase and uninstall dialogs of a game, an admin's
// decision and a curator's. Focus is looked at as each press is released and
// must stand on one of the dialog's controls every time, and the presses must
// reach every control. The window's engine names Shift+Tab's key
// "Unidentified" (GTK makes it ISO_Left_Tab): a page that knew Tab only by its
// key let Shift+Tab put focus on the dialog box and then the body.
//
// Only listeners of the page's own (the dialog's) read that key: React names
// a keydown of key "Unidentified" by its key code, "Tab" here, so the
// handlers of the components see Tab.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gtk/testing/local_service_window.hpp"

namespace velmarix::desktop {
namespace {

using testing::failed_checks;
using testing::page_script;

// Shared by the three starts. `roundTheDialog(name, escape)` presses Tab, then
// Shift+Tab, round the open dialog, and closes it with Escape unless `escape`
// is false (a question that waits for its answer).
constexpr const char* kRound = R"JS(
const openDialog = () => document.querySelector("dialog[open]");
const where = () => {
  const el = document.activeElement;
  if (!el || el === document.body) return "body";
  const dialog = openDialog();
  if (el === dialog) return "the dialog box";
  const name = (el.id ? "#" + el.id : el.tagName.toLowerCase() + " " + el.textContent.trim()).slice(0, 60);
  return (dialog && dialog.contains(el) ? "in: " : "out: ") + name;
};
const dialogControls = () =>
  [...openDialog().querySelectorAll("button, select, textarea, input, a[href]")].filter((el) => !el.disabled && el.getClientRects().length > 0);
// Presses `key` `times` times at once, and notes where focus stands as each
// Tab is released.
const pressRound = async (key, times) => {
  const stands = [];
  const onUp = (e) => { if (e.code === "Tab") stands.push(where()); };
  window.addEventListener("keyup", onUp, true);
  try {
    await input(Array.from({ length: times }, () => "key=" + key));
    await until(() => stands.length >= times, 30000);
  } finally {
    window.removeEventListener("keyup", onUp, true);
  }
  return stands;
};
const roundTheDialog = async (name, escape = true) => {
  const dialog = openDialog();
  if (!dialog) {
    put(name + "_open", false, pageText());
    return;
  }
  const count = dialogControls().length;
  for (const key of ["Tab", "Shift_L+Tab"]) {
    const first = dialogControls()[0];
    first.focus();
    const stands = await pressRound(key, 2 * count + 1);
    const reached = new Set(stands.filter((s) => s.startsWith("in: ")));
    const check = name + (key === "Tab" ? "_tab" : "_shift_tab") + "_stays_inside";
    put(check, stands.length === 2 * count + 1 && stands.every((s) => s.startsWith("in: ")) && reached.size === count,
        { controls: count, stands });
  }
  if (!escape) return;
  await press("Escape");
  const closed = await until(() => !openDialog(), 10000);
  put(name + "_closed_with_escape", closed, where());
};
// Opens a dialog from `control` with Enter, then rounds it.
const openWithEnter = async (control, name) => {
  control.focus();
  await press("Return");
  await until(() => openDialog(), 10000);
  await roundTheDialog(name);
};
// Signed in, the consent question declined, and the keys arriving.
const readyForKeys = async (email) => {
  if (!(await signedIn(email))) return false;
  const dontShare = await until(() => byText("dialog[open] button", "Don't share"), 30000);
  if (dontShare) dontShare.click();
  await until(() => !openDialog(), 10000);
  return keysArrive();
};
)JS";

constexpr const char* kPlayer = R"JS(
if (!(await signedIn("player@velmarix.local"))) return JSON.stringify(checks);
const consent = await until(() => byText("dialog[open] button", "Don't share"), 30000);
put("consent_asked", consent, pageText());
if (!consent) return JSON.stringify(checks);
// The first keys after the window took the focus may be lost; the page
// behind the question takes no focus.
if (!(await keysArrive(openDialog()))) return JSON.stringify(checks);
await roundTheDialog("consent", false);
consent.click();
await until(() => !openDialog(), 10000);

// The report dialog, opened with Enter.
location.hash = "#/g/lantern-drift";
const report = await until(() => byText(".st-secondary button", "Report this game"), 60000);
put("report_offered", report, pageText());
if (!report) return JSON.stringify(checks);
await openWithEnter(report, "report");

// The uninstall dialog of the game, installed first, through its actions menu.
const state = await until(() => installState(), 60000);
if (!state) return JSON.stringify(checks);
if (state.dataset.status === "not_installed") state.querySelector("button").click();
const installed = await until(() => (installState() && installState().dataset.status === "installed" ? installState() : null), 180000);
put("installed", installed, installState() ? installState().dataset.status : pageText());
if (!installed) return JSON.stringify(checks);
const menuButton = document.querySelector(".st-game-actions .vx-menu-button");
menuButton.focus();
await press("Return");
const item = await until(() => byText(".st-game-actions [role=menuitem]", "Uninstall"), 10000);
if (!item) return JSON.stringify(checks);
await openWithEnter(item, "uninstall");

// The purchase dialog of a game the player does not own.
location.hash = "#/g/copper-tides";
const buy = await until(() => [...document.querySelectorAll(".st-acquire button")].find((b) => b.textContent.startsWith("Buy")), 60000);
put("buy_offered", buy, pageText());
if (buy) await openWithEnter(buy, "purchase");
return JSON.stringify(checks);
)JS";

constexpr const char* kAdmin = R"JS(
if (!(await readyForKeys("admin@velmarix.local"))) return JSON.stringify(checks);
location.hash = "#/admin/publish-requests";
const decline = await until(() => byText("[data-table=publish-requests] tbody tr .adm-row-actions button", "Decline"), 60000);
put("decline_offered", decline, pageText());
if (decline) await openWithEnter(decline, "admin_decision");
return JSON.stringify(checks);
)JS";

constexpr const char* kCurator = R"JS(
if (!(await readyForKeys("curator@velmarix.local"))) return JSON.stringify(checks);
location.hash = "#/curation";
const listed = await until(() => [...document.querySelectorAll("[data-table=queue] a")].find((a) => a.textContent.includes("Glass Harbor")), 60000);
put("game_in_review_listed", listed, pageText());
if (!listed) return JSON.stringify(checks);
listed.click();
const rejected = await until(() => document.querySelector(".cu-form input[name=outcome][value=changes_requested]"), 60000);
put("decision_form_offered", rejected, pageText());
if (!rejected) return JSON.stringify(checks);
rejected.click();
const reason = document.querySelector("#cu-reason");
Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(reason, "The Recipe does not name the art tool.");
reason.dispatchEvent(new Event("input", { bubbles: true }));
await openWithEnter(document.querySelector(".cu-form button[type=submit]"), "curation_decision");
return JSON.stringify(checks);
)JS";

TEST(DialogKeyboardWindowTest, tab_and_shift_tab_keep_the_focus_inside_every_kind_of_dialog) {
  const auto rounds = [](const std::string& dialog) {
    std::vector<std::string> checks{dialog + "_tab_stays_inside", dialog + "_shift_tab_stays_inside"};
    if (dialog != "consent") checks.push_back(dialog + "_closed_with_escape");
    return checks;
  };
  struct Start {
    std::string name, script;
    std::vector<std::string> dialogs, more;
  };
  const Start starts[] = {
      {"player",
       kPlayer,
       {"consent", "report", "purchase", "uninstall"},
       {"keys_arrive", "report_offered", "installed", "buy_offered"}},
      {"admin", kAdmin, {"admin_decision"}, {"keys_arrive", "decline_offered"}},
      {"curator", kCurator, {"curation_decision"}, {"keys_arrive", "game_in_review_listed", "decision_form_offered"}},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.name);
    // A service of its own for each account: the session a start keeps in
    // the keyring would be the next one's.
    testing::LocalServiceWindow run;
    if (!run.unavailable().empty()) GTEST_SKIP() << run.unavailable();
    run.install_keyboard();
    const testing::ClientRun keys = run.start(start.name, page_script(std::string(kRound) + start.script));
    ASSERT_TRUE(keys.report.is_object()) << run.logs(start.name);
    std::vector<std::string> expected = start.more;
    for (const auto& dialog : start.dialogs) {
      for (auto& check : rounds(dialog)) expected.push_back(check);
    }
    for (const auto& check : expected) EXPECT_TRUE(keys.report["checks"].contains(check)) << check;
    EXPECT_EQ(failed_checks(keys.report), "") << run.logs(start.name);
    EXPECT_EQ(keys.status, 0) << run.logs(start.name);
  }
}

}  // namespace
}  // namespace velmarix::desktop
