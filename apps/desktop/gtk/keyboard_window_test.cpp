// The keyboard in the real window where an action changes or replaces the
// focused control: real key presses (XTest) against a freshly seeded local
// service. The consent question opens at the first sign-in while nothing has
// focus, so there is nothing to give focus back to when it is answered; the
// report dialog replaces its focused "Send report" button with its outcome;
// a filter changes the route; "Add to library" gives way to the install
// button, which follows the install from state to state. Where focus fell to
// the body, the next Tab started over at the top of the page.

#include <gtest/gtest.h>

#include <string>

#include "gtk/testing/local_service_window.hpp"

namespace velmarix::desktop {
namespace {

using testing::failed_checks;
using testing::page_script;

// Every step records a named check with put, and returns the checks as JSON at once when an
// element that later steps need is missing, so those later steps are absent from the report rather
// than failed. where() names the focused element as #id, or as tag and trimmed text, and as "body"
// when nothing has focus; the last check compares it with the string "button Report this game".
// The textarea's value goes through the prototype's setter and is followed by a bubbling input
// event, since a value set from script fires no input event of its own.
constexpr const char* kScript = R"JS(
if (!(await signedIn("player@velmarix.local"))) return JSON.stringify(checks);
const where = () => {
  const el = document.activeElement;
  if (!el || el === document.body) return "body";
  return el.id ? "#" + el.id : el.tagName.toLowerCase() + " " + el.textContent.trim();
};
const openDialog = () => document.querySelector("dialog[open]");

// The consent question, answered by a click.
const share = await until(() => byText("dialog[open] button", "Share"), 30000);
put("consent_asked", share, pageText());
if (!share) return JSON.stringify(checks);
share.click();
await until(() => !openDialog(), 30000);
put("consent_answered", !openDialog(), pageText());
const afterConsent = where();
const tabbed = await press("Tab");
put("tab_after_consent", tabbed && where() !== "body", { before: afterConsent, after: where(), key_seen: tabbed });

// The report dialog, with the keyboard: sent, then closed with Enter.
location.hash = "#/g/lantern-drift";
const report = await until(() => byText(".st-secondary button", "Report this game"), 60000);
put("report_offered", report, pageText());
if (!report) return JSON.stringify(checks);
report.focus();
await press("Return");
const details = await until(() => document.querySelector("dialog[open] textarea"), 10000);
put("report_dialog_opened", details, pageText());
if (!details) return JSON.stringify(checks);
Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(details, "A copy of another game.");
details.dispatchEvent(new Event("input", { bubbles: true }));
byText("dialog[open] button", "Send report").focus();
await press("Return");
const close = await until(() => byText("dialog[open] button", "Close"), 30000);
put("report_sent", close, openDialog() ? openDialog().textContent : pageText());
if (!close) return JSON.stringify(checks);
const afterSend = where();
await press("Return");
await until(() => !openDialog(), 10000);
put("enter_closes_sent_report", !openDialog(), { focus_after_send: afterSend, focus_now: where() });
put("focus_back_on_report_button", where() === "button Report this game", where());
return JSON.stringify(checks);
)JS";

// Both kinds of failure are checked: the contains loop catches checks that never ran because the
// script returned early, and failed_checks must give an empty string over those that did run.
TEST(KeyboardWindowTest, tab_and_enter_go_on_after_the_consent_question_and_a_sent_report) {
  testing::LocalServiceWindow run;
  if (!run.unavailable().empty()) GTEST_SKIP() << run.unavailable();
  // Set up before start, so that the script's first press already goes through the installed
  // keyboard.
  run.install_keyboard();
  const testing::ClientRun keys = run.start("keys", page_script(kScript));
  // Stops the test when the client left no report object, since every later line reads its checks;
  // the logs of the "keys" run are printed instead.
  ASSERT_TRUE(keys.report.is_object()) << run.logs("keys");
  for (const char* check :
       {"consent_asked", "consent_answered", "tab_after_consent", "report_offered", "report_dialog_opened",
        "report_sent", "enter_closes_sent_report", "focus_back_on_report_button"}) {
    // Each name here must match a put in kScript; a name the script never reached fails here,
    // printed with that name.
    EXPECT_TRUE(keys.report["checks"].contains(check)) << check;
  }
  EXPECT_EQ(failed_checks(keys.report), "") << run.logs("keys");
  // The client's exit status must be 0 as well, besides every recorded check passing.
  EXPECT_EQ(keys.status, 0) << run.logs("keys");
}

// An admin's filter, then a game added to the library and installed, all
// with the keyboard. The network beside the service is slowed, so that the
// download lasts long enough to be paused with a key.
constexpr const char* kActions = R"JS(
if (!(await signedIn("admin@velmarix.local"))) return JSON.stringify(checks);
const where = () => {
  const el = document.activeElement;
  if (!el || el === document.body) return "body";
  return el.id ? "#" + el.id : el.tagName.toLowerCase() + " " + el.textContent.trim();
};
const dontShare = await until(() => byText("dialog[open] button", "Don't share"), 30000);
if (dontShare) dontShare.click();
await until(() => !document.querySelector("dialog[open]"), 10000);

if (!(await keysArrive())) return JSON.stringify(checks);

// A status filter of the publish requests: the page stays, and so does the focus.
location.hash = "#/admin/publish-requests";
const approved = await until(() => byText(".adm-filters a", "Approved"), 60000);
put("filter_offered", approved, pageText());
if (!approved) return JSON.stringify(checks);
approved.focus();
await press("Return");
const applied = await until(() => {
  const current = document.querySelector(".adm-filters a[aria-current=page]");
  const listed = document.querySelector(".adm-page [data-table=publish-requests], .adm-page .vx-empty");
  return location.hash.endsWith("status=approved") && current && current.textContent.trim() === "Approved" && listed ? current : null;
}, 30000);
put("filter_keeps_focus", applied && applied === approved && document.activeElement === approved, { hash: location.hash, focused: where() });
const next = approved.nextElementSibling;
await press("Tab");
put("tab_goes_on_from_filter", next && document.activeElement === next, { expected: next && next.textContent, focused: where() });

// Add to library, then Install, a pause and Resume, each with Enter.
location.hash = "#/g/lantern-drift";
const add = await until(() => byText(".st-acquire button", "Add to library"), 60000);
put("add_offered", add, pageText());
if (!add) return JSON.stringify(checks);
add.focus();
await press("Return");
const install = await until(() => {
  const s = installState();
  return s && s.dataset.status === "not_installed" ? s.querySelector("button") : null;
}, 30000);
put("add_hands_focus_to_install", install && document.activeElement === install, where());
if (!install) return JSON.stringify(checks);
if (document.activeElement !== install) install.focus();
const status = () => (installState() ? installState().dataset.status : "none");
await press("Return");
const downloading = await until(() => status() === "downloading", 60000);
put("install_keeps_focus", downloading && document.activeElement === install, { status: status(), focused: where() });
await press("Return");
const paused = await until(() => status() === "paused", 30000);
put("second_enter_pauses", paused && document.activeElement === install, { status: status(), focused: where() });
await press("Tab");
const resume = byText(".st-game-head .st-install button", "Resume");
put("tab_reaches_resume", resume && document.activeElement === resume, where());
await press("Return");
const resumed = await until(() => (status() !== "paused" ? status() : null), 30000);
put("resume_hands_focus_to_install", resumed && document.activeElement === install, { status: status(), focused: where() });
const installed = await until(() => status() === "installed", 180000);
put("installed_keeps_focus", installed && document.activeElement === install, { status: status(), focused: where() });
return JSON.stringify(checks);
)JS";

// kActions runs as the admin. It declines sharing and stops unless keysArrive() succeeds. Enter on
// the Approved filter must leave the hash ending in status=approved with that same link still
// focused, and Tab must then move to the link's next sibling. On the game page, each Enter must
// keep focus on the install button while the status goes from not_installed to downloading, to
// paused and back, with Tab reaching Resume in between. The second Enter can only pause while
// bytes are still arriving, hence the slowed network below.
TEST(KeyboardWindowTest, a_filter_add_to_library_and_install_keep_the_focus_under_enter) {
  testing::LocalServiceWindow run;
  // Skips rather than fails when the local service cannot run here, giving the reason it reports.
  if (!run.unavailable().empty()) GTEST_SKIP() << run.unavailable();
  // Slowing the machine's own loopback would slow everything else on it.
  if (!run.private_network())
    GTEST_SKIP() << "the slowed download needs a network of its own: " << testing::namespace_refusal();
  run.install_keyboard();
  // About 1 Mbit/s on loopback: Lantern Drift's 3 MiB take some 25 seconds.
  const auto slowed =
      run.at_service("PATH=$PATH:/sbin:/usr/sbin tc qdisc add dev lo root tbf rate 1mbit burst 200kb latency 5s");
  // The qdisc shapes lo inside the network of its own with a token bucket. Rate 1mbit lets about a
  // million bits through each second, burst 200kb lets the first 200 kilobytes pass at once, and
  // latency 5s bounds how long a packet waits in the queue. Traced through: 3 MiB is 3 × 1,048,576
  // × 8 ≈ 25.2 million bits, about 25 seconds at that rate. A non-zero status means nothing was
  // shaped, and the pause step would then race the download.
  ASSERT_EQ(slowed.status, 0) << slowed.output;
  // The run is named "actions", the name under which its logs are read below.
  const testing::ClientRun keys = run.start("actions", page_script(kActions));
  ASSERT_TRUE(keys.report.is_object()) << run.logs("actions");
  // keys_arrive is named by no put in kActions itself, yet it must be in the report too. The rest
  // follow the script's order, so the first missing name shows where the script stopped.
  for (const char* check : {"keys_arrive", "filter_offered", "filter_keeps_focus", "tab_goes_on_from_filter",
                            "add_offered", "add_hands_focus_to_install", "install_keeps_focus", "second_enter_pauses",
                            "tab_reaches_resume", "resume_hands_focus_to_install", "installed_keeps_focus"}) {
    EXPECT_TRUE(keys.report["checks"].contains(check)) << check;
  }
  // Checks that ran must all pass, and the client must exit with status 0.
  EXPECT_EQ(failed_checks(keys.report), "") << run.logs("actions");
  EXPECT_EQ(keys.status, 0) << run.logs("actions");
}

// Focus where a screen is drawn again or a control gives way: an Admin
// section tab (the screen is drawn anew for each section), a search from the
// side panel, Tab past the page's last control, and Uninstall from a game's
// actions menu, which the Install button replaces.
constexpr const char* kAcrossScreens = R"JS(
if (!(await signedIn("admin@velmarix.local"))) return JSON.stringify(checks);
const where = () => {
  const el = document.activeElement;
  if (!el || el === document.body) return "body";
  return el.id ? "#" + el.id : el.tagName.toLowerCase() + " " + el.textContent.trim();
};
const dontShare = await until(() => byText("dialog[open] button", "Don't share"), 30000);
if (dontShare) dontShare.click();
await until(() => !document.querySelector("dialog[open]"), 10000);
if (!(await keysArrive())) return JSON.stringify(checks);

// A section tab: the Players section shows, with the focus on its tab.
location.hash = "#/admin";
const players = await until(() => byText(".adm-tabs a", "Players"), 60000);
put("tabs_offered", players, pageText());
if (!players) return JSON.stringify(checks);
players.focus();
await press("Return");
const shown = await until(() => location.hash === "#/admin/players" && document.querySelector("[data-screen='admin.players']"), 30000);
const focusedTab = document.activeElement;
put("section_tab_keeps_focus", shown && focusedTab && focusedTab.getAttribute("href") === "#/admin/players", { hash: location.hash, focused: where() });

// "/", a search and Enter from the side panel: Browse's field takes it over,
// and Down goes on into the results.
// press() knows a key by the name the page sees: "/" and the arrows are sent and waited for here.
await input(["key=slash"]);
const side = await until(() => document.activeElement && document.activeElement.id === "cl-search-field", 20000);
put("slash_focuses_side_search", side, where());
await input(["type=lantern"]);
await until(() => document.activeElement && document.activeElement.value === "lantern", 20000);
await press("Return");
const results = await until(() => location.hash === "#/browse?q=lantern" && document.querySelector(".st-results a.vx-card, .st-results a.vx-row-title"), 60000);
put("side_search_hands_focus_to_browse", results && document.activeElement && document.activeElement.id === "st-search" &&
    document.activeElement.value === "lantern", { hash: location.hash, focused: where() });
await input(["key=Down"]);
const inResults = await until(() => document.activeElement && document.activeElement.closest(".st-results"), 20000);
put("down_reaches_results", !!inResults, where());

// Tab past the page's last control, and Shift+Tab back.
const stops = () => [...document.querySelectorAll("a[href], button, input, select, textarea, [tabindex]")].filter(
  (el) => el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0);
const all = stops();
all[all.length - 1].focus();
await press("Tab");
put("tab_past_last_goes_round", document.activeElement === stops()[0], where());
await press("Shift_L+Tab");
const again = stops();
put("shift_tab_before_first_goes_round", document.activeElement === again[again.length - 1], where());

// Uninstall from the actions menu: the menu goes, and the Install button that stays has the focus.
location.hash = "#/g/lantern-drift";
const add = await until(() => byText(".st-acquire button", "Add to library"), 60000);
if (add) add.click();
const install = await until(() => {
  const s = installState();
  return s && s.dataset.status === "not_installed" ? s.querySelector("button") : null;
}, 30000);
put("install_offered", install, pageText());
if (!install) return JSON.stringify(checks);
install.click();
const status = () => (installState() ? installState().dataset.status : "none");
put("installed", await until(() => status() === "installed", 180000), status());
const menu = await until(() => document.querySelector(".st-game-actions .vx-menu-button"), 10000);
if (!menu) return JSON.stringify(checks);
menu.focus();
await press("Return");
await until(() => document.querySelector(".vx-menu-list:not([hidden])"), 10000);
await press("End");
put("menu_reaches_uninstall", document.activeElement && document.activeElement.textContent.trim() === "Uninstall", where());
await press("Return");
const confirm = await until(() => document.querySelector("dialog[open] .vx-btn-danger"), 10000);
if (!confirm) return JSON.stringify(checks);
confirm.focus();
await press("Return");
const gone = await until(() => status() === "not_installed" && !document.querySelector("dialog[open]") &&
    !document.querySelector(".st-game-actions .vx-menu"), 120000);
await sleep(300);
const button = installState() && installState().querySelector("button");
put("uninstall_hands_focus_to_install", gone && button && document.activeElement === button, { status: status(), focused: where() });
return JSON.stringify(checks);
)JS";

// kAcrossScreens runs as the admin on an unslowed network. stops() lists every element with a
// non-negative tabIndex that is enabled and visible, in document order. With, say, 40 stops, focus
// goes to the 40th; Tab must then land on the 1st, and Shift_L+Tab must land on the last element
// of a freshly taken list. For Uninstall, End in the open menu must reach the last item, and the
// script sleeps 300 ms after the install button comes back before it reads the focus.
TEST(KeyboardWindowTest, section_tabs_side_search_the_last_tab_and_uninstall_keep_the_focus_under_real_keys) {
  testing::LocalServiceWindow run;
  // Skips when the local service is unavailable. Unlike the previous test, it asks for no private
  // network, since nothing here is shaped.
  if (!run.unavailable().empty()) GTEST_SKIP() << run.unavailable();
  run.install_keyboard();
  // Named "across", so logs("across") below reads this same run's output.
  const testing::ClientRun keys = run.start("across", page_script(kAcrossScreens));
  ASSERT_TRUE(keys.report.is_object()) << run.logs("across");
  // Twelve names, from keys_arrive to uninstall_hands_focus_to_install; installed waits up to 180
  // seconds for a full-speed download.
  for (const char* check : {"keys_arrive", "tabs_offered", "section_tab_keeps_focus", "slash_focuses_side_search",
                            "side_search_hands_focus_to_browse", "down_reaches_results", "tab_past_last_goes_round",
                            "shift_tab_before_first_goes_round", "install_offered", "installed",
                            "menu_reaches_uninstall", "uninstall_hands_focus_to_install"}) {
    EXPECT_TRUE(keys.report["checks"].contains(check)) << check;
  }
  // As in the other tests, every check that ran must pass and the client must exit with status 0.
  EXPECT_EQ(failed_checks(keys.report), "") << run.logs("across");
  EXPECT_EQ(keys.status, 0) << run.logs("across");
}

}  // namespace
}  // namespace velmarix::desktop
