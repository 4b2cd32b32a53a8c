// The trial of an update in the real client, the older client restarted
// into a release made by scripts/release.sh.
//
// The guard of an update's trial is the real client's executable, in which
// the web engine's libraries have started a thread before main: a request to
// end it (a session's end, a logout, Ctrl-C) may reach that thread. Each
// request, sent to the guard the player started (the older client, restarted
// into a release made by scripts/release.sh), is handled wherever it lands:
// before the new client said it started (and before the guard's own main,
// as the older client becomes the guard), the guard ends the trial with
// 128 + the signal, the older client in place and nothing of the release
// left; once the new client took the folder's place, the guard passes the
// request on to it and ends as it ends.

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "gtk/testing/client_env.hpp"
#include "gtk/testing/local_service_window.hpp"
#include "gtk/testing/update_trial.hpp"
#include "platform/testing/slurp.hpp"
#include "platform/testing/temp_dir.hpp"
#include "updater/failed_update.hpp"

namespace velmarix::desktop {
namespace {

namespace fs = std::filesystem;
using platform::testing::slurp;

enum class When {
  AtExec,       // as the older client becomes the guard, before its main
  BeforeStart,  // while the new client has not said it started
  AfterSwap,    // once the new client took the folder's place
};

struct SignalCase {
  const char* name;
  const char* signal;  // as kill(1) names it
  int number;
  When when;
};

// A release that never says it started, and one that says so at once and
// then waits, writing down the request it is passed.
constexpr const char* kSilentRelease = "#!/bin/sh\nexec sleep 600\n";
constexpr const char* kStartingRelease =
    "#!/bin/sh\n"
    "# release-that-starts\n"
    "for s in TERM HUP INT; do trap \"echo $s > \\\"\\$HOME/out/passed\\\"; exit 3\" $s; done\n"
    ": > \"$VELMARIX_UPDATE_STARTED_MARK\"\n"
    "while :; do sleep 0.2; done\n";

// The older client runs under perl, which reports how it ended (an exit
// code and a signal apart, which sh cannot tell), with the requests' default
// actions (a background job of sh starts with SIGINT ignored). Once the new
// client runs (before the swap: the guard's child, the silent release's
// sleep; after: the client's folder holds it), the guard gets the request;
// at the exec, a library preloaded into the client (AT_EXEC) sends it from
// the guard's own process before main.
constexpr const char* kSignalRun = R"SH(
perl -e '$SIG{$_} = "DEFAULT" for qw(INT HUP TERM);
  my $pid = fork; if (!$pid) { exec @ARGV; exit 127 }
  open(my $f, ">", "guard.pid"); print $f $pid; close $f;
  waitpid($pid, 0); open(my $r, ">", "out/guard_end"); printf $r "%d %d", $? >> 8, $? & 127; close $r' -- \
  $ENV $AT_EXEC "$CLIENT" --self-test out --self-test-update --self-test-start-wait-ms 120000 > client.log 2>&1 &
runner=$!
i=0
while ! [ -s guard.pid ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done
i=0
if [ -n "$AFTER_SWAP" ]; then
  while ! grep -q release-that-starts "$CLIENT" 2> /dev/null && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done
elif [ -z "$AT_EXEC" ]; then
  while ! pgrep -x -P "$(cat guard.pid)" sleep > /dev/null && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done
fi
if [ -z "$AT_EXEC" ]; then kill -"$SIGNAL" "$(cat guard.pid)"; fi
wait $runner
)SH";

class TrialSignalWindowTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TrialSignalWindowTest, the_guard_handles_a_request_to_end_wherever_it_lands) {
  const SignalCase& c = GetParam();
  const testing::TestNetwork network;
  if (!network.unavailable().empty()) GTEST_SKIP() << network.unavailable();
  testing::UpdateTrial trial;
  ASSERT_EQ(trial.install_older_client(), "");
  const std::string older = slurp(trial.client() / "velmarix");
  const bool after_swap = c.when == When::AfterSwap;
  trial.release_program(after_swap ? kStartingRelease : kSilentRelease);
  ASSERT_EQ(trial.publish_release(), "");

  const std::string at_exec = c.when == When::AtExec ? std::string("LD_PRELOAD=") + VELMARIX_REQUEST_AT_EXEC_LIB +
                                                           " VELMARIX_REQUEST_AT_EXEC=" + c.signal
                                                     : "";
  const int status = trial.run(network, kSignalRun,
                               std::string("SIGNAL=") + c.signal + " AFTER_SWAP=" + (after_swap ? "1" : "") +
                                   " AT_EXEC=" + testing::quoted(at_exec));
  ASSERT_EQ(status, 0) << trial.logs();
  ASSERT_TRUE(fs::exists(trial.out() / "restart.json")) << "the older client never asked for the restart\n"
                                                        << trial.logs();

  const std::vector<std::string> left = trial.processes_left();
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  if (after_swap) {
    // Passed on: the new client ended by its own trap, and the guard with it.
    EXPECT_EQ(slurp(trial.out() / "passed"), std::string(c.signal) + "\n") << trial.logs();
    EXPECT_EQ(slurp(trial.out() / "guard_end"), "3 0") << trial.logs();
    EXPECT_EQ(slurp(trial.client() / "velmarix"), kStartingRelease);
  } else {
    // Handled: an exit with 128 + the signal, not the signal's own end, the
    // older client in place, nothing of the release left and nothing held
    // against it.
    EXPECT_EQ(slurp(trial.out() / "guard_end"), std::to_string(128 + c.number) + " 0") << trial.logs();
    EXPECT_TRUE(slurp(trial.client() / "velmarix") == older);
    EXPECT_FALSE(fs::exists(trial.out() / "passed"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(trial.work_root()))
      names.push_back(entry.path().filename().string());
    EXPECT_TRUE(names.empty()) << ::testing::PrintToString(names);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(trial.client().parent_path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(SelfUpdateWindowTest, TrialSignalWindowTest,
                         ::testing::Values(SignalCase{"term_at_the_guards_exec", "TERM", SIGTERM, When::AtExec},
                                           SignalCase{"hup_at_the_guards_exec", "HUP", SIGHUP, When::AtExec},
                                           SignalCase{"int_at_the_guards_exec", "INT", SIGINT, When::AtExec},
                                           SignalCase{"term_before_start", "TERM", SIGTERM, When::BeforeStart},
                                           SignalCase{"hup_before_start", "HUP", SIGHUP, When::BeforeStart},
                                           SignalCase{"int_before_start", "INT", SIGINT, When::BeforeStart},
                                           SignalCase{"term_after_swap", "TERM", SIGTERM, When::AfterSwap},
                                           SignalCase{"hup_after_swap", "HUP", SIGHUP, When::AfterSwap},
                                           SignalCase{"int_after_swap", "INT", SIGINT, When::AfterSwap}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second start of the previous client while a release is on trial: the
// old window is gone and the new one not yet up, so a player may well click
// the client again. The release runs the newer client with a display it
// cannot open, after a pause that lets the second start come first: it
// takes the single-instance claim and then ends before its window. The
// second start must not take the claim from it (had it, the release would
// have handed its start over and been kept without ever showing a window):
// it waits, the trial gives the release up, and the previous client is back.
// The release's script is the guard's child named velmarix (the guard's
// other children are the web engine's processes of the client it was).
constexpr const char* kSecondStartRun = R"SH(
$ENV "$CLIENT" --self-test out --self-test-update --self-test-start-wait-ms 120000 > client.log 2>&1 &
guard=$!
i=0
while ! pgrep -x -P $guard velmarix > /dev/null && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done
$ENV "$CLIENT" --self-test second > second.log 2>&1 &
second=$!
wait $guard
echo $? > out/guard_status
wait $second
echo $? > out/second_status
)SH";

TEST(SelfUpdateWindowTest, a_second_start_during_a_trial_leaves_the_claim_to_the_client_on_trial) {
  const testing::TestNetwork network;
  if (!network.unavailable().empty()) GTEST_SKIP() << network.unavailable();
  testing::UpdateTrial trial;
  ASSERT_EQ(trial.install_older_client(), "");
  const std::string older = slurp(trial.client() / "velmarix");
  std::string copy = "objcopy --strip-debug " + testing::quoted(VELMARIX_DESKTOP_NEXT_EXE) + " " +
                     testing::quoted((trial.next() / "velmarix-next").string());
  ASSERT_EQ(std::system(copy.c_str()), 0);
  trial.release_program(R"SH(#!/bin/sh
sleep 4
DISPLAY=:999 exec "$(dirname "$0")/velmarix-next" "$@"
)SH");
  ASSERT_EQ(trial.publish_release(), "");
  fs::create_directories(trial.home() / "second");

  ASSERT_EQ(trial.run(network, kSecondStartRun), 0) << trial.logs();
  const std::string logs = trial.logs() + "\nsecond:\n" + slurp(trial.home() / "second.log");
  ASSERT_TRUE(fs::exists(trial.out() / "restart.json")) << "the older client never asked for the restart\n" << logs;

  // The release was given up as one that did not start, and the previous
  // client came back: one of the two starts that are the previous client's
  // (the guard's, the second) ran its window and reported, the other handed
  // its start over to it.
  EXPECT_TRUE(slurp(trial.client() / "velmarix") == older) << logs;
  auto failed = updater::read_failed_update(trial.work_root() / updater::kFailedUpdateFile);
  ASSERT_TRUE(failed.has_value()) << logs;
  EXPECT_EQ(failed->reason, "it ended before it had started");
  int reports = 0;
  for (const auto& folder : {trial.out(), trial.home() / "second"}) {
    auto report = nlohmann::json::parse(slurp(folder / "report.json"), nullptr, false);
    if (!report.is_object()) continue;
    ++reports;
    EXPECT_EQ(report["checks"]["app_info"]["detail"]["version"], VELMARIX_DESKTOP_VERSION_TEXT) << report.dump();
  }
  EXPECT_EQ(reports, 1) << logs;
  const std::vector<std::string> left = trial.processes_left();
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

// A client whose folder no update can replace: under a folder of root's
// while the player is another user (as under /opt), on a read-only bind
// mount of the file system that holds the home (the same device number), on
// a read-only file system of its own. It finds that out at its start, by
// trying an exchange beside its folder, and then downloads nothing (it asks
// the service nothing about releases) and says so on Settings, naming the
// folder and how to update instead, in the page's language; a second start
// does the same. Each start signs in (its session kept in a keyring of the
// run's own, as on a desktop), opens Settings and reads the line drawn
// there in English and in German, picked as a player does.
struct UnchangeableCase {
  const char* name;
  const char* client_dir;  // in the test's folder
  const char* setup;       // sh, as root in the run's mount namespace
  bool as_player;          // the client runs as an unprivileged user (nobody)
};

constexpr const char* kUnchangeableRun = R"SH(
sh -c "$SETUP" || exit 91
for n in 1 2; do
  $RUN_AS $ENV dbus-run-session -- sh keyring.sh "$CLIENT" --self-test out$n --self-test-update \
    --self-test-script settings.js > client$n.log 2>&1
  echo $? > out$n/status
done
exit 0
)SH";

// A start's own session bus with its unlocked keyring, around the client.
constexpr const char* kKeyring = R"SH(
printf velmarix-test | gnome-keyring-daemon --unlock --components=secrets > /dev/null
exec "$@"
)SH";

// Settings' update line, as the catalogue words it for `folder`, in each
// language the page is switched to; the page drives the language picker as
// a player does, and a line counts as drawn where the window's engine finds
// it at its own centre, above anything else.
std::string settings_script(const std::string& folder) {
  const nlohmann::json reasons = {
      {"en", "Velmarix cannot update itself: it is not allowed to change its folder " + folder +
                 ". Update Velmarix the same way you installed it."},
      {"de", "Velmarix kann sich nicht selbst aktualisieren: Es darf seinen Ordner " + folder +
                 " nicht ändern. Aktualisiere Velmarix auf dem Weg, auf dem du es installiert hast."}};
  return testing::page_script("const reasons = " + reasons.dump() + ";\n" + R"JS(
if (!(await signedIn("player@velmarix.local"))) return JSON.stringify(checks);
// The consent question of a first sign-in stands over the page.
const consent = document.querySelector("dialog[open] button");
if (consent) {
  consent.click();
  await until(() => !document.querySelector("dialog[open]"), 60000);
}
location.hash = "#/settings";
const lines = () => [...document.querySelectorAll(".cl-settings .cl-update-line p")];
const picker = await until(() => (lines().length ? document.querySelector(".cl-settings .vx-lang-select") : null), 60000);
put("settings_shown", picker, pageText());
if (!picker) return JSON.stringify(checks);
for (const [lang, reason] of Object.entries(reasons)) {
  if (picker.value !== lang) {
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(picker, lang);
    picker.dispatchEvent(new Event("change", { bubbles: true }));
  }
  const shown = await until(() => (lines().length === 1 && lines()[0].textContent === reason ? lines()[0] : null), 30000);
  let drawn = false;
  if (shown) {
    shown.scrollIntoView({ block: "center" });
    await sleep(300);
    const b = shown.getBoundingClientRect();
    const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
    drawn = b.width > 0 && b.height > 0 && !!hit && shown.contains(hit);
  }
  const line = shown && shown.closest(".cl-update-line");
  put("reason_" + lang, shown && drawn && !line.querySelector("button") && document.documentElement.lang === lang,
      { lang: document.documentElement.lang, lines: lines().map((p) => p.textContent), drawn });
}
return JSON.stringify(checks);
)JS");
}

constexpr UnchangeableCase kUnchangeableCases[] = {
    UnchangeableCase{"under_a_folder_of_root", "opt/velmarix", "true", true},
    UnchangeableCase{"on_a_read_only_bind_mount", "apps/velmarix",
                     R"(mount --bind "$ROOT/apps" "$ROOT/apps" && mount -o remount,bind,ro "$ROOT/apps")", false},
    UnchangeableCase{"on_a_read_only_file_system", "ro/velmarix",
                     R"(mkdir "$ROOT/stage" && cp -a "$ROOT/ro/velmarix" "$ROOT/stage/" &&
                            mount -t tmpfs -o size=256m tmpfs "$ROOT/ro" && cp -a "$ROOT/stage/velmarix" "$ROOT/ro/" &&
                            mount -o remount,ro "$ROOT/ro")",
                     false}};

void check_unchangeable_folder(const UnchangeableCase& c) {
  const testing::TestNetwork network;
  if (!network.unavailable().empty()) GTEST_SKIP() << network.unavailable();
  platform::testing::TempDir place;
  testing::UpdateTrial trial(place.path() / c.client_dir);
  ASSERT_EQ(trial.install_older_client(), "");
  trial.release_program("#!/bin/sh\nexit 0\n");
  ASSERT_EQ(trial.publish_release(), "");
  for (const auto& out : {trial.home() / "out1", trial.home() / "out2"}) fs::create_directories(out);
  trial.seed_service();
  std::ofstream(trial.home() / "keyring.sh") << kKeyring;
  std::ofstream(trial.home() / "settings.js") << settings_script(trial.client().string());
  std::string run_as;
  if (c.as_player) {
    // The folder above the client's stays root's; the home and the client's
    // own folder are the player's.
    const std::string chown = "chmod 0755 " + testing::quoted(place.path().string()) + " " +
                              testing::quoted(trial.root().string()) + " && chown -R 65534:65534 " +
                              testing::quoted(trial.home().string()) + " " + testing::quoted(trial.client().string());
    ASSERT_EQ(std::system(chown.c_str()), 0);
    run_as = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  }
  const std::string variables = "SETUP=" + testing::quoted(c.setup) +
                                " ROOT=" + testing::quoted(place.path().string()) +
                                " RUN_AS=" + testing::quoted(run_as);
  ASSERT_EQ(trial.run(network, kUnchangeableRun, variables, "unshare --mount --propagation private"), 0)
      << trial.logs();
  const std::string logs = trial.logs() + "\nfirst:\n" + slurp(trial.home() / "client1.log") + "\nsecond:\n" +
                           slurp(trial.home() / "client2.log");

  for (const char* out : {"out1", "out2"}) {
    auto report = nlohmann::json::parse(slurp(trial.home() / out / "report.json"), nullptr, false);
    ASSERT_TRUE(report.is_object()) << out << "\n" << logs;
    // The self test counts its update check, which found updates disabled, among its failed checks.
    EXPECT_EQ(slurp(trial.home() / out / "status"), "1\n") << report.dump();
    for (const auto& [name, check] : report["checks"].items()) {
      if (name != "client_update_check") EXPECT_TRUE(check.value("ok", false)) << name << ": " << check.dump();
    }
    for (const char* check : {"signed_in", "settings_shown", "reason_en", "reason_de"}) {
      EXPECT_TRUE(report["checks"].contains(check)) << out << ": " << check;
    }
    const nlohmann::json& state = report["checks"]["client_update_check"]["detail"];
    EXPECT_EQ(state.value("status", ""), "disabled") << state.dump();
    EXPECT_EQ(state.value("reason", ""), "folder_unchangeable") << state.dump();
    EXPECT_EQ(state.value("folder", ""), trial.client().string()) << state.dump();
  }
  // Nothing asked of the release (neither its manifest nor its archive),
  // nothing unpacked, nothing left beside the client's folder.
  EXPECT_EQ(slurp(trial.home() / "service.log").find("/releases/"), std::string::npos) << logs;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(trial.work_root(), ec)) ADD_FAILURE() << entry.path();
  if (c.as_player) {
    EXPECT_EQ(std::distance(fs::directory_iterator(trial.client().parent_path()), fs::directory_iterator()), 1);
  }
  const std::vector<std::string> left = trial.processes_left();
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

TEST(SelfUpdateWindowTest, a_folder_no_update_can_replace_is_found_out_before_any_download) {
  if (::geteuid() != 0) GTEST_SKIP() << "making the folder (mounts, another owner) needs root";
  for (const UnchangeableCase& c : kUnchangeableCases) {
    SCOPED_TRACE(c.name);
    check_unchangeable_folder(c);
  }
}

}  // namespace
}  // namespace velmarix::desktop
