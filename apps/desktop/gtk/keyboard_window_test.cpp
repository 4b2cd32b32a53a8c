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

TEST(KeyboardWindowTest, tab_and_enter_go_on_after_the_consent_question_and_a_sent_report) {
  testing::LocalServiceWindow run;
  if (!run.unavailable().empty()) GTEST_SKIP() << run.unavailable();
  run.install_keyboard();
  const testing::ClientRun keys = run.start("keys", page_script(kScript));
  ASSERT_TRUE(keys.report.is_object()) << run.logs("keys");
  for (const char* check :
       {"consent_asked", "consent_answered", "tab_after_consent", "report_offered", "report_dialog_opened",
        "report_sent", "enter_closes_sent_report", "focus_back_on_report_button"}) {
    EXPECT_TRUE(keys.report["checks"].contains(check)) << check;
  }
  EXPECT_EQ(failed_checks(keys.report), "") << run.logs("keys");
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

TEST(KeyboardWindowTest, a_filter_add_to_library_and_install_keep_the_focus_under_enter) {
  testing::LocalServiceWindow run;
  if (!run.unavailable().empty()) GTEST_SKIP() << run.unavailable();
  // Slowing the machine's own loopback would slow everything else on it.
  if (!run.private_network())
    GTEST_SKIP() << "the slowed download needs a network of its own: " << testing::namespace_refusal();
  run.install_keyboard();
  // About 1 Mbit/s on loopback: Lantern Drift's 3 MiB take some 25 seconds.
  const auto slowed =
      run.at_service("PATH=$PATH:/sbin:/usr/sbin tc qdisc add dev lo root tbf rate 1mbit burst 200kb latency 5s");
  ASSERT_EQ(slowed.status, 0) << slowed.output;
  const testing::ClientRun keys = run.start("actions", page_script(kActions));
  ASSERT_TRUE(keys.report.is_object()) << run.logs("actions");
  for (const char* check : {"keys_arrive", "filter_offered", "filter_keeps_focus", "tab_goes_on_from_filter",
                            "add_offered", "add_hands_focus_to_install", "install_keeps_focus", "second_enter_pauses",
                            "tab_reaches_resume", "resume_hands_focus_to_install", "installed_keeps_focus"}) {
    EXPECT_TRUE(keys.report["checks"].contains(check)) << check;
  }
  EXPECT_EQ(failed_checks(keys.report), "") << run.logs("actions");
  EXPECT_EQ(keys.status, 0) << run.logs("actions");
}

}  // namespace
}  // namespace velmarix::desktop
