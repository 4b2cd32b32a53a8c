// A player's path through the real window against a freshly seeded local
// service: the page is driven through its own interface as a user drives it
// (the development sign-in form, the game page's install button, the actions
// menu and the uninstall dialog), and what the client did is checked on disk.
//
// The client starts twice on the same folders: the first start signs in and
// installs Lantern Drift, and ends; the test then reads the game folder and
// the install registry; the second start finds the game shown as installed
// (the session and the install outlive the client) and uninstalls it.
//
// As in the self-update test, the development build talks to the local
// service at its fixed addresses, so the run happens in a network namespace
// of its own; each start runs in a private D-Bus session with an unlocked
// keyring of the test's own, so the session is kept in a real credential
// vault between the two starts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/testing/temp_dir.hpp"

namespace velmarix::desktop {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// What both starts share: waiting on what the page shows, typing as a user
// types (through the input's own value setter, so React sees the change),
// and the development sign-in when the page offers it.
constexpr const char* kHelpers = R"JS(
const checks = {};
const put = (name, ok, detail) => { checks[name] = { ok: !!ok, detail: detail === undefined ? null : detail }; };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (find, ms) => {
  for (let waited = 0; ; waited += 100) {
    const found = find();
    if (found || waited >= ms) return found || null;
    await sleep(100);
  }
};
const byText = (selector, text) => [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
const type = (input, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
const pageText = () => document.body.innerText.slice(0, 1500);
const signedIn = async () => {
  const root = await until(() => document.querySelector(".cl-root[data-ready]"), 60000);
  if (!root) return false;
  if (!root.classList.contains("is-shell")) {
    const email = await until(() => document.querySelector("#cl-dev-email"), 30000);
    put("dev_sign_in_offered", email, email ? null : pageText());
    if (!email) return false;
    type(email, "player@velmarix.local");
    email.form.querySelector("button[type=submit]").click();
  }
  const shell = await until(() => document.querySelector(".cl-root.is-shell .cl-account"), 60000);
  put("signed_in", shell && shell.title === "player@velmarix.local", shell ? shell.title : pageText());
  return !!shell;
};
const installState = () => document.querySelector(".st-game-head .st-install[data-status]");
const openGame = async () => {
  location.hash = "#/g/lantern-drift";
  return until(() => installState(), 60000);
};
)JS";

constexpr const char* kInstall = R"JS(
if (!(await signedIn())) return JSON.stringify(checks);
const state = await openGame();
put("install_offered", state && state.dataset.status === "not_installed", state ? state.dataset.status : pageText());
if (!state) return JSON.stringify(checks);
state.querySelector("button").click();
// The button follows the install: downloading, then the game to play.
const done = await until(() => { const s = installState(); return s && s.dataset.status === "installed" ? s : null; }, 180000);
put("installed_shown", done && done.textContent.includes("Play"), installState() ? installState().outerHTML : pageText());
return JSON.stringify(checks);
)JS";

constexpr const char* kUninstall = R"JS(
if (!(await signedIn())) return JSON.stringify(checks);
const state = await openGame();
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

// Written whole before the waiting script can see it.
void tell(const fs::path& file, const std::string& word) {
  std::ofstream(file.string() + ".new") << word << "\n";
  std::error_code ec;
  fs::rename(file.string() + ".new", file, ec);
}

// Every check of a report passed; names the ones that did not.
std::string failed_checks(const nlohmann::json& report) {
  if (!report.is_object()) return "no report";
  std::string out;
  for (const auto& [name, check] : report["checks"].items()) {
    if (!check.value("ok", false)) out += name + ": " + check.dump() + "\n";
  }
  return out;
}

TEST(LocalServiceWindowTest, a_player_signs_in_installs_and_uninstalls_a_seeded_game_through_the_page) {
  platform::testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path out = home / "out";
  for (const auto& folder : {out / "install", out / "uninstall", home / "run"}) fs::create_directories(folder);
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(home / "install.js") << kHelpers << kInstall;
  std::ofstream(home / "uninstall.js") << kHelpers << kUninstall;

  std::ostringstream env;
  env << "env -i PATH=/usr/bin:/bin HOME=" << home.string() << " XDG_CACHE_HOME=" << (home / "cache").string()
      << " XDG_DATA_HOME=" << (home / "data").string() << " XDG_CONFIG_HOME=" << (home / "config").string()
      << " XDG_STATE_HOME=" << (home / "state").string() << " XDG_RUNTIME_DIR=" << (home / "run").string()
      << " VELMARIX_GAMES_DIR=" << (home / "games").string()
      << " NO_AT_BRIDGE=1 VELMARIX_HARDWARE_ACCELERATION=never";
  // In the namespace: loopback up, the local service with its seed data on
  // its default ports, then the two starts; between them the script waits
  // for the test to have looked at the disk ("go" says "run", or "stop"
  // when the first start already failed).
  std::ofstream(home / "steps.sh") << R"SH(
    ip link set lo up || exit 90
    $ENV "$SERVICE" --data-dir service > service.log 2>&1 &
    service=$!
    i=0
    while ! grep -q "web on" service.log && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done
    start() {
      $ENV dbus-run-session -- sh -c '
        printf velmarix-test | gnome-keyring-daemon --unlock --components=secrets > /dev/null
        exec "$@"' client \
        timeout 400 xvfb-run -a -s "-screen 0 1400x900x24" "$CLIENT" --self-test "out/$1" --self-test-script "$1.js" \
        > "client-$1.log" 2>&1
      echo $? > "out/$1/status"
    }
    start install
    i=0
    while [ ! -f go ] && [ $i -lt 6000 ]; do sleep 0.1; i=$((i+1)); done
    [ "$(cat go)" = run ] && start uninstall
    kill $service
    wait $service
  )SH";
  std::string unshare = ::geteuid() == 0 ? "unshare --net" : "unshare --map-root-user --net";
  std::ostringstream cmd;
  cmd << "cd " << quoted(home.string()) << " && ENV=" << quoted(env.str())
      << " SERVICE=" << quoted(VELMARIX_LOCAL_SERVICE_EXE) << " CLIENT=" << quoted(VELMARIX_DESKTOP_EXE) << " "
      << unshare << " sh steps.sh > " << quoted((home / "run.log").string()) << " 2>&1";
  int status = -1;
  std::jthread runner([&] { status = exit_status(std::system(cmd.str().c_str())); });
  // Ends the run when a check between the two starts stopped the test.
  struct Stop {
    fs::path file;
    ~Stop() {
      if (!fs::exists(file)) tell(file, "stop");
    }
  } stop{home / "go"};
  auto logs = [&](const char* start) {
    return "run:\n" + read_text(home / "run.log") + "\nclient:\n" + read_text(home / ("client-" + std::string(start) + ".log")) +
           "\nservice:\n" + read_text(home / "service.log");
  };

  // The first start: signed in, installed, and the page showed it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(8);
  while (!fs::exists(out / "install" / "status") && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  nlohmann::json installed = nlohmann::json::parse(read_text(out / "install" / "report.json"), nullptr, false);
  ASSERT_TRUE(installed.is_object()) << logs("install");
  for (const char* check : {"dev_sign_in_offered", "signed_in", "install_offered", "installed_shown"}) {
    EXPECT_TRUE(installed["checks"].contains(check)) << check;
  }
  EXPECT_EQ(failed_checks(installed), "") << logs("install");
  EXPECT_EQ(read_text(out / "install" / "status"), "0\n") << logs("install");

  // On disk: the seeded build in the games folder, its start script a
  // program, and the game in the install registry.
  const fs::path game = home / "games" / "lantern-drift";
  EXPECT_TRUE(read_text(game / "run.sh").starts_with("#!/bin/sh\n# Lantern Drift 1.0.0:"));
  std::error_code ec;
  EXPECT_NE(fs::status(game / "run.sh", ec).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::file_size(game / "data" / "world.bin", ec), 3u << 20);
  EXPECT_EQ(read_text(game / "README.txt"), "Lantern Drift 1.0.0\nA seeded game of the local Velmarix service.\n");
  fs::path registry;
  for (const auto& entry : fs::recursive_directory_iterator(home / "state", ec)) {
    if (entry.path().filename() == "installs.json") registry = entry.path();
  }
  ASSERT_FALSE(registry.empty()) << "no install registry";
  EXPECT_NE(read_text(registry).find("\"lantern-drift\""), std::string::npos) << read_text(registry);

  // The second start: still signed in, the game shown installed, then
  // uninstalled through the menu and its dialog.
  tell(home / "go", "run");
  runner.join();
  nlohmann::json uninstalled = nlohmann::json::parse(read_text(out / "uninstall" / "report.json"), nullptr, false);
  ASSERT_TRUE(uninstalled.is_object()) << logs("uninstall");
  for (const char* check : {"signed_in", "installed_after_restart", "uninstall_offered", "uninstall_asked",
                            "uninstalled_shown"}) {
    EXPECT_TRUE(uninstalled["checks"].contains(check)) << check;
  }
  // The session came back from the vault: no second sign-in was offered.
  EXPECT_FALSE(uninstalled["checks"].contains("dev_sign_in_offered"));
  EXPECT_EQ(failed_checks(uninstalled), "") << logs("uninstall");
  EXPECT_EQ(read_text(out / "uninstall" / "status"), "0\n") << logs("uninstall");
  EXPECT_EQ(status, 0) << logs("uninstall");

  // The game's folder is gone and the registry no longer lists it.
  EXPECT_FALSE(fs::exists(game));
  EXPECT_EQ(read_text(registry).find("\"lantern-drift\""), std::string::npos) << read_text(registry);
}

}  // namespace
}  // namespace velmarix::desktop
