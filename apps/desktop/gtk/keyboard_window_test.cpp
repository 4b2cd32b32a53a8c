// The keyboard in the real window after a dialog whose opener is gone: real
// key presses (XTest) against a freshly seeded local service. The consent
// question opens at the first sign-in while nothing has focus, so there is
// nothing to give focus back to when it is answered; the report dialog
// replaces its focused "Send report" button with its outcome. In both, the
// web view left focus on the body, where Tab and Enter did nothing.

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

}  // namespace
}  // namespace velmarix::desktop
