// The browser sign-in of the real window against a freshly seeded local
// service. The client hands the sign-in address to the desktop's default
// handler (xdg-open); the test puts a browser of its own first on the
// client's PATH under that name. It follows the address to the service's
// sign-in page, answers the page's form as a user's click does (the first
// time Cancel, the second time a seeded account) and follows the page's
// redirect to the client's loopback callback. The page script presses
// "Sign in" in the window each time and checks what the page shows.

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
// Its choice is line N of browser/choices: "cancel" or a seeded account's
// e-mail. The page's forms carry the sign-in request's own fields, so the
// request's query with the choice added is what a click on them posts.
constexpr const char* kBrowser = R"SH(#!/bin/sh
cd "$(dirname "$0")/../browser" || exit 1
n=$(($(ls | grep -c '^opened-') + 1))
printf '%s\n' "$1" > "opened-$n"
choice=$(sed -n "${n}p" choices)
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

TEST(BrowserSignInWindowTest, the_client_signs_in_through_the_page_it_opened_in_the_browser_after_a_cancelled_try) {
  testing::LocalServiceWindow run;
  const fs::path browser = run.home() / "browser";
  fs::create_directories(browser);
  std::ofstream(browser / "choices") << "cancel\ncreator@velmarix.local\n";
  platform::testing::write_program(run.bin() / "xdg-open", kBrowser);

  const testing::ClientRun signed_in = run.start("sign-in", page_script(kSignIn));
  ASSERT_TRUE(signed_in.report.is_object()) << run.logs("sign-in");
  for (const char* check : {"signed_out_at_start", "sign_in_offered", "waiting_for_the_browser",
                            "cancel_leaves_the_client_signed_out", "signed_in"}) {
    EXPECT_TRUE(signed_in.report["checks"].contains(check)) << check;
  }
  EXPECT_EQ(failed_checks(signed_in.report), "") << run.logs("sign-in");
  EXPECT_EQ(signed_in.status, 0) << run.logs("sign-in");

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

}  // namespace
}  // namespace velmarix::desktop
