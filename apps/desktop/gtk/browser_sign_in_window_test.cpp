// The browser sign-in of the real window against a freshly seeded local
// service. The client hands the sign-in address to the desktop's default
// handler (xdg-open); the test puts a browser of its own first on the
// client's PATH under that name. It follows the address to the service's
// sign-in page, answers the page's form as a user's click does (the first
// time Cancel, the second time a seeded account) and follows the page's
// redirect to the client's loopback callback. The page script presses
// "Sign in" in the window each time and checks what the page shows. Where
// that browser does not start, the window offers the address to open by
// hand.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/percent_encoding.hpp"
#include "gtk/testing/local_service_window.hpp"
#include "platform/testing/program_file.hpp"
#include "platform/testing/slurp.hpp"

namespace velmarix::desktop {
namespace {

namespace fs = std::filesystem;

using platform::testing::slurp;
using testing::failed_checks;
using testing::page_script;

// The browser. Call N keeps the address it was given (browser/opened-N),
// the page it found there (page-N.html), where the page's answer sent it
// (redirect-N) and what the client's callback answered (callback-N.html).
// Its choice is line N of browser/choices: "cancel", a seeded account's
// e-mail, or "fail": no browser starts, and it ends as xdg-open does when no
// handler for web addresses is set up. The page's forms carry the sign-in
// request's own fields, so the request's query with the choice added is what
// a click on them posts.
constexpr const char* kBrowser = R"SH(#!/bin/sh
cd "$(dirname "$0")/../browser" || exit 1
n=$(($(ls | grep -c '^opened-') + 1))
printf '%s\n' "$1" > "opened-$n"
choice=$(sed -n "${n}p" choices)
[ "$choice" = fail ] && exit 3
curl -sS -o "page-$n.html" "$1" || exit 1
# A user reads the page before choosing: the window shows its wait meanwhile.
sleep 1
case "$choice" in
  cancel) field="action=cancel" ;;
  *) field="email=$choice" ;;
esac
curl -sS -o /dev/null -w '%{redirect_url}' --data "${1#*\?}" --data-urlencode "$field" \
  http://127.0.0.1:3000/auth/client > "redirect-$n" || exit 1
curl -sS -o "callback-$n.html" "$(cat "redirect-$n")"
)SH";

constexpr const char* kSignIn = R"JS(
const root = await until(() => document.querySelector(".cl-root[data-ready]"), 60000);
put("signed_out_at_start", root && !root.classList.contains("is-shell"), root ? root.className : pageText());
if (!root || root.classList.contains("is-shell")) return JSON.stringify(checks);
const signInButton = () => byText(".cl-signin button", "Sign in");
let button = await until(signInButton, 30000);
put("sign_in_offered", button, pageText());
if (!button) return JSON.stringify(checks);

// The browser cancels on the page: the client stays signed out, the
// waiting ends with the sign-in error and the sign-in is offered again.
button.click();
const waited = await until(() => document.querySelector(".cl-signin-waiting"), 10000);
put("waiting_for_the_browser", waited, pageText());
button = await until(() => !document.querySelector(".cl-signin-waiting") && signInButton(), 60000);
const notice = document.querySelector(".cl-signin .vx-notice.is-error");
put("cancel_leaves_the_client_signed_out",
    button && !document.querySelector(".cl-root.is-shell") && notice && notice.textContent === "Sign in to continue.",
    notice ? notice.textContent : pageText());
if (!button) return JSON.stringify(checks);

// The browser picks the creator's account: the client ends signed in.
button.click();
const shell = await until(() => document.querySelector(".cl-root.is-shell .cl-account"), 60000);
put("signed_in", shell && shell.title === "creator@velmarix.local", shell ? shell.title : pageText());
return JSON.stringify(checks);
)JS";

// No browser opens the sign-in page: the window says so and shows the page's
// address, and the sign-in waits on. The user opens the address from the
// window once more, a browser opens it, and the same sign-in ends signed in.
constexpr const char* kNoBrowser = R"JS(
const root = await until(() => document.querySelector(".cl-root[data-ready]"), 60000);
const signInButton = () => byText(".cl-signin button", "Sign in");
const button = root && await until(signInButton, 30000);
put("sign_in_offered", button, pageText());
if (!button) return JSON.stringify(checks);
button.click();
const told = await until(() => document.querySelector(".cl-signin .vx-notice-error.cl-signin-waiting"), 60000);
put("says_the_browser_did_not_open",
    told && told.textContent === "Your browser did not open. Open the address below in a browser to sign in.",
    told ? told.textContent : pageText());
const address = document.querySelector(".cl-signin-page input");
put("shows_the_address", address && address.value.startsWith("http://127.0.0.1:3000/auth/client?"),
    address ? address.value : pageText());
const again = document.querySelector(".cl-signin-page a");
put("offers_to_open_it", again, pageText());
if (!address || !again) return JSON.stringify(checks);
again.click();
const shell = await until(() => document.querySelector(".cl-root.is-shell .cl-account"), 60000);
put("signed_in", shell && shell.title === "creator@velmarix.local", shell ? shell.title : pageText());
return JSON.stringify(checks);
)JS";

std::string query_value(const std::string& address, const std::string& name) {
  const auto query = address.find('?');
  if (query == std::string::npos) return {};
  std::istringstream fields(address.substr(query + 1));
  for (std::string field; std::getline(fields, field, '&');) {
    if (field.starts_with(name + "=")) return field.substr(name.size() + 1);
  }
  return {};
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The window's browser: the choices it makes in turn (see kBrowser), in a
// folder of its own under the test's home, where it leaves what it saw.
fs::path browser_of(testing::LocalServiceWindow& run, const std::string& choices) {
  const fs::path browser = run.home() / "browser";
  fs::create_directories(browser);
  std::ofstream(browser / "choices") << choices;
  platform::testing::write_program(run.bin() / "xdg-open", kBrowser);
  return browser;
}

// Starts the client with `script` and expects every check named to have
// run and passed.
testing::ClientRun start_and_check(testing::LocalServiceWindow& run, const std::string& name, std::string_view script,
                                   std::initializer_list<const char*> checks) {
  testing::ClientRun client = run.start(name, page_script(script));
  EXPECT_TRUE(client.report.is_object()) << run.logs(name);
  if (!client.report.is_object()) return client;
  for (const char* check : checks) EXPECT_TRUE(client.report["checks"].contains(check)) << check;
  EXPECT_EQ(failed_checks(client.report), "") << run.logs(name);
  EXPECT_EQ(client.status, 0) << run.logs(name);
  return client;
}

TEST(BrowserSignInWindowTest, the_client_signs_in_through_the_page_it_opened_in_the_browser_after_a_cancelled_try) {
  testing::LocalServiceWindow run;
  if (!run.unavailable().empty()) GTEST_SKIP() << run.unavailable();
  const fs::path browser = browser_of(run, "cancel\ncreator@velmarix.local\n");
  const testing::ClientRun signed_in =
      start_and_check(run, "sign-in", kSignIn,
                      {"signed_out_at_start", "sign_in_offered", "waiting_for_the_browser",
                       "cancel_leaves_the_client_signed_out", "signed_in"});
  ASSERT_TRUE(signed_in.report.is_object());

  // Twice the client opened the service's sign-in page with a PKCE
  // challenge, a fresh state and its loopback callback; the page offered
  // the seeded accounts; the page's answers went back to that callback,
  // with the state, as a refusal and then as a code.
  for (const int n : {1, 2}) {
    SCOPED_TRACE(n);
    const std::string at = std::to_string(n);
    const std::string opened = first_line(slurp(browser / ("opened-" + at)));
    EXPECT_TRUE(opened.starts_with("http://127.0.0.1:3000/auth/client?")) << opened;
    EXPECT_EQ(query_value(opened, "code_challenge_method"), "S256");
    EXPECT_EQ(query_value(opened, "client"), "launcher");
    EXPECT_FALSE(query_value(opened, "code_challenge").empty());
    const std::string page = slurp(browser / ("page-" + at + ".html"));
    for (const char* account : {"player@velmarix.local", "creator@velmarix.local"}) {
      EXPECT_NE(page.find("name=\"email\" value=\"" + std::string(account) + "\""), std::string::npos) << account;
    }
    const std::string callback = base::percent_decode(query_value(opened, "redirect_uri"));
    EXPECT_TRUE(callback.starts_with("http://127.0.0.1:") && callback.ends_with("/cb")) << callback;
    const std::string redirect = slurp(browser / ("redirect-" + at));
    EXPECT_TRUE(redirect.starts_with(callback + "?")) << redirect;
    EXPECT_EQ(query_value(redirect, "state"), query_value(opened, "state"));
    EXPECT_FALSE(query_value(opened, "state").empty());
    EXPECT_EQ(query_value(redirect, n == 1 ? "error" : "code").empty(), false) << redirect;
  }
  EXPECT_EQ(query_value(slurp(browser / "redirect-1"), "error"), "access_denied");
  EXPECT_NE(slurp(browser / "callback-1.html").find("Sign-in was cancelled."), std::string::npos);
  EXPECT_NE(slurp(browser / "callback-2.html").find("Signed in."), std::string::npos);
  EXPECT_NE(query_value(slurp(browser / "opened-1"), "state"), query_value(slurp(browser / "opened-2"), "state"));

  // At the service: the code was exchanged for the creator's session of
  // this client.
  const auto sessions =
      run.query("SELECT s.client FROM auth_sessions s JOIN users u ON u.id = s.user_id WHERE u.email = ?",
                {"creator@velmarix.local"});
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0][0], "launcher");
}

TEST(BrowserSignInWindowTest, a_browser_that_did_not_open_leaves_the_address_to_open_by_hand) {
  testing::LocalServiceWindow run;
  if (!run.unavailable().empty()) GTEST_SKIP() << run.unavailable();
  const fs::path browser = browser_of(run, "fail\ncreator@velmarix.local\n");
  const testing::ClientRun signed_in = start_and_check(run, "no-browser", kNoBrowser,
                                                       {"sign_in_offered", "says_the_browser_did_not_open",
                                                        "shows_the_address", "offers_to_open_it", "signed_in"});
  ASSERT_TRUE(signed_in.report.is_object());
  // The window showed the address it had handed to xdg-open, and handed the
  // same one on again when asked.
  const std::string opened = first_line(slurp(browser / "opened-1"));
  EXPECT_EQ(signed_in.report["checks"]["shows_the_address"]["detail"], opened);
  EXPECT_EQ(first_line(slurp(browser / "opened-2")), opened);
  EXPECT_NE(slurp(browser / "callback-2.html").find("Signed in."), std::string::npos);
}

}  // namespace
}  // namespace velmarix::desktop
