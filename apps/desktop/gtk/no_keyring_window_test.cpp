// The real window against a freshly seeded local service where no keyring
// answers (no session bus, as outside a desktop session). The page still
// learns the service's environment, which it asks for without a token, so
// the local stack's simulated sign-in is offered; the view says at once why
// no sign-in can last here, says it again when the simulated sign-in is
// tried (the back end's answer), and does not send the user to a browser
// for a sign-in that would be thrown away at its end.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "gtk/testing/local_service_window.hpp"
#include "platform/testing/program_file.hpp"
#include "platform/testing/slurp.hpp"

namespace velmarix::desktop {
namespace {

using platform::testing::slurp;
using testing::failed_checks;
using testing::page_script;

// Each answer comes in a notice of its own, so a repeated reason is seen (and
// read out) as a new one.
constexpr const char* kNoKeyring = R"JS(
const root = await until(() => document.querySelector(".cl-root[data-ready]"), 60000);
put("signed_out_at_start", root && !root.classList.contains("is-shell"), root ? root.className : pageText());
if (!root || root.classList.contains("is-shell")) return JSON.stringify(checks);
const why = "Velmarix keeps your sign-in in the desktop keyring, and none is running. " +
  "Start one (GNOME Keyring or KWallet) and sign in again.";
const told = () => {
  const notice = document.querySelector(".cl-signin .vx-notice.is-error");
  return notice && notice.textContent === why ? notice : null;
};
const toldAgain = (before) => until(() => { const n = told(); return n && n !== before ? n : null; }, 60000);
let notice = await until(told, 60000);
put("says_why_no_sign_in_lasts", notice, pageText());

const field = await until(() => document.querySelector("#cl-dev-email"), 60000);
put("dev_sign_in_offered", field, pageText());
if (field) {
  type(field, "player@velmarix.local");
  field.form.querySelector("button[type=submit]").click();
  const again = await toldAgain(notice);
  put("dev_sign_in_says_why", again && !document.querySelector(".cl-root.is-shell"), pageText());
  notice = again || notice;
}

const button = byText(".cl-signin button", "Sign in");
put("browser_sign_in_offered", button && !button.disabled, pageText());
if (!button) return JSON.stringify(checks);
button.click();
const again = await toldAgain(notice);
put("browser_sign_in_says_why", again && !document.querySelector(".cl-signin-waiting"), pageText());
return JSON.stringify(checks);
)JS";

TEST(NoKeyringWindowTest, the_local_sign_in_is_offered_and_every_sign_in_says_why_it_cannot_last) {
  testing::LocalServiceWindow run({.keyring = false});
  if (!run.unavailable().empty()) GTEST_SKIP() << run.unavailable();
  // A browser the client would start: it only notes that it was asked.
  platform::testing::write_program(run.bin() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$HOME/opened\"\n");

  const testing::ClientRun client = run.start("no-keyring", page_script(kNoKeyring));
  ASSERT_TRUE(client.report.is_object()) << run.logs("no-keyring");
  for (const char* check : {"signed_out_at_start", "says_why_no_sign_in_lasts", "dev_sign_in_offered",
                            "dev_sign_in_says_why", "browser_sign_in_offered", "browser_sign_in_says_why"}) {
    EXPECT_TRUE(client.report["checks"].contains(check)) << check;
  }
  EXPECT_EQ(failed_checks(client.report), "") << run.logs("no-keyring");
  EXPECT_EQ(client.status, 0) << run.logs("no-keyring");
  EXPECT_EQ(slurp(run.home() / "opened"), "") << "the browser sign-in was started";
}

}  // namespace
}  // namespace velmarix::desktop
