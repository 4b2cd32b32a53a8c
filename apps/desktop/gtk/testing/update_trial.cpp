/*
 * Prepares and runs a self-update trial in a temporary folder. install_older_client puts a
 * stripped copy of the build's client and its marker in the client folder. release_program writes
 * the next client into next(), which publish_release then hands to release.sh, so it must come
 * first. run wraps a test's script between a prelude that starts the service and Xvfb and an
 * ending that stops them, and runs it with sh under the network's prefix. processes_left scans
 * /proc for leftover processes whose HOME is the trial's home and kills them.
 */
#include "gtk/testing/update_trial.hpp"

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "gtk/testing/client_env.hpp"
#include "platform/testing/slurp.hpp"
#include "updater/client_folder.hpp"
#include "updater/leftovers.hpp"

namespace velmarix::desktop::testing {
namespace {

namespace fs = std::filesystem;
using platform::testing::slurp;

// -1 when the shell died by a signal or did not exit normally.
int run_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::vector<int> processes_with_home(const fs::path& home) {
  const std::string needle = "HOME=" + home.string();
  std::vector<int> found;
  std::error_code ec;
  // environ holds NUL-separated entries, so each one is compared whole against "HOME=<home>". A
  // process may end between the listing and the read, which is why the caller scans again.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Keeps only PID folders: "1234" passes, "self" does not.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::istringstream vars(slurp(entry.path() / "environ"));
    for (std::string var; std::getline(vars, var, '\0');) {
      if (var == needle) {
        found.push_back(std::stoi(name));
        break;
      }
    }
  }
  return found;
}

// The service and the X server come up first; they end with the script.
// The server never resets: one that resets as its last client goes can
// leave a client that connects at that moment unanswered for good.
constexpr std::string_view kPrelude = R"SH(
if [ -n "$PRIVATE" ]; then ip link set lo up || exit 90; fi
$ENV "$SERVICE" --data-dir "$DATA" $SEED --log-requests > service.log 2>&1 &
service=$!
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp -noreset 3> display.txt 2> xvfb.log &
xvfb=$!
i=0
while { ! grep -q "web on" service.log || ! [ -s display.txt ]; } && [ $i -lt 1800 ]; do sleep 0.1; i=$((i+1)); done
DISPLAY=:$(cat display.txt)
ENV="$ENV DISPLAY=$DISPLAY"
( )SH";

// The prelude ends by opening a subshell `(`, the test's script follows, and this `)` closes it.
// So $? is the script's status, and the service and Xvfb are killed and waited for before sh exits
// with that status.
constexpr std::string_view kEnd = R"SH(
)
status=$?
kill $service $xvfb
wait $service $xvfb
exit $status
)SH";

}  // namespace

UpdateTrial::UpdateTrial(fs::path client_dir)
    : client_(client_dir.empty() ? dir_.path() / "apps" / "velmarix" : std::move(client_dir)) {
  for (const auto& folder : {out(), home() / "run", next()}) fs::create_directories(folder);
}

std::string UpdateTrial::install_older_client() const {
  std::error_code ec;
  // A failure here is left to show up as objcopy failing.
  fs::create_directories(client_, ec);
  std::string copy =
      "objcopy --strip-debug " + quoted(VELMARIX_DESKTOP_EXE) + " " + quoted((client_ / "velmarix").string());
  if (run_status(std::system(copy.c_str())) != 0) return "cannot copy the client: " + copy;
  // The marker names the package, the build's own version, and the single entry "velmarix".
  std::ofstream(client_ / updater::kClientMarker) << nlohmann::json{
      {"package", std::string(updater::kPackageName)},
      {"version", VELMARIX_DESKTOP_VERSION_TEXT},
      {"entries", {"velmarix"}}}.dump();
  return {};
}

void UpdateTrial::release_program(std::string_view program) const {
  {
    // The inner scope closes the file, so its text is flushed before the mode is set to 0755.
    std::ofstream file(next() / "velmarix");
    file << program;
  }
  fs::permissions(next() / "velmarix", fs::perms(0755));
}

std::string UpdateTrial::publish_release() const {
  const fs::path source = VELMARIX_SOURCE_DIR;
  const fs::path log = root() / "release.log";
  std::string release =
      quoted((source / "scripts" / "release.sh").string()) + " --version " + VELMARIX_DESKTOP_NEXT_VERSION + " --out " +
      quoted(service_data().string()) + " --client-dir " + quoted(next().string()) + " --key " +
      quoted((source / "testdata" / "updater" / "dev-updater.key").string()) + " > " + quoted(log.string()) + " 2>&1";
  if (run_status(std::system(release.c_str())) == 0) return {};
  return "release.sh failed:\n" + slurp(log);
}

int UpdateTrial::run(const TestNetwork& network, const std::string& script, const std::string& variables,
                     const std::string& wrapper) const {
  std::ostringstream cmd;
  // The variables go before the network prefix and the wrapper, so unshare passes them on to sh.
  // PRIVATE is empty off a namespace, so the prelude skips bringing lo up. SEED is --no-seed
  // unless seed_service() was called.
  cmd << "cd " << quoted(home().string()) << " && ENV=" << quoted(client_env(home()))
      << " SERVICE=" << quoted(VELMARIX_LOCAL_SERVICE_EXE) << " DATA=" << quoted(service_data().string())
      << " CLIENT=" << quoted((client_ / "velmarix").string()) << " WORK=" << quoted(work_root().string())
      << " PRIVATE=" << (network.is_private() ? "1" : "") << " SEED=" << (seeded_ ? "" : "--no-seed") << " "
      << variables << " " << network.prefix() << (wrapper.empty() ? "" : wrapper + " ") << "sh -c "
      << quoted(std::string(kPrelude) + script + std::string(kEnd)) << " > " << quoted((home() / "run.log").string())
      << " 2>&1";
  return run_status(std::system(cmd.str().c_str()));
}

std::string UpdateTrial::logs() const {
  return "run:\n" + slurp(home() / "run.log") + "\nclient:\n" + slurp(home() / "client.log") + "\nservice:\n" +
         slurp(home() / "service.log");
}

std::vector<std::string> UpdateTrial::processes_left() const { return processes_left_with_home(home()); }

std::vector<std::string> processes_left_with_home(const fs::path& home) {
  std::vector<int> left = processes_with_home(home);
  // Polls up to 1200 times, 100 ms apart, which is two minutes.
  for (int i = 0; i < 1200 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = processes_with_home(home);
  }
  std::vector<std::string> named;
  for (int pid : left) {
    std::string line = slurp(fs::path("/proc") / std::to_string(pid) / "cmdline");
    // NUL-separated arguments become spaces: "velmarix\0--self-test\0" reads "velmarix --self-test
    // ".
    for (char& c : line) c = c == '\0' ? ' ' : c;
    named.push_back(std::to_string(pid) + " " + line);
    ::kill(pid, SIGKILL);
  }
  return named;
}

}  // namespace velmarix::desktop::testing
