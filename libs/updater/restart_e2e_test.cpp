// The whole road of a client update on this machine: the release script
// makes a signed release, an old client finds it, downloads and verifies it,
// puts it in place of its own folder and restarts into it. The update is
// kept once the new client said it started; one that ends at once or stays
// silent is put back, and the old client runs again and says so. Where
// strace can follow it, the test also sees that the unpacked release reached
// the disk before it took the old client's place.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/testing/program_file.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/testing/fake_service.hpp"
#include "updater/client_folder.hpp"
#include "updater/failed_update.hpp"
#include "updater/leftovers.hpp"
#include "updater/restart_guard.hpp"
#include "updater/testing/minisign_tool.hpp"
#include "updater/testing/release_fixture.hpp"

namespace velmarix::updater {
namespace {

namespace fs = std::filesystem;
using service::testing::FakeAnswer;
using namespace std::chrono_literals;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Waits for `done` up to the two minutes that tell a hang; answers its last word.
template <typename Done>
bool wait_for(Done done) {
  const auto end = std::chrono::steady_clock::now() + 2min;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::istringstream in(testing::slurp(file));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// An old client (the miniature of testing/helpers) in a folder of its own,
// and a release of version 0.3.0 made by the release script from `next`,
// served by a fake web host.
class ReleasedUpdate {
 public:
  ReleasedUpdate() {
    fs::create_directories(client);
    fs::copy_file(VELMARIX_UPDATER_HELPER, client / "velmarix");
    testing::mark_client_folder(client);
    fs::create_directories(next);
    web.handle("GET", "/releases/", [out = out](const service::testing::RecordedRequest& r) {
      auto file = out / r.target.substr(1);
      if (r.target.find("..") != std::string::npos || !fs::is_regular_file(file)) {
        return FakeAnswer::json(404, "{}");
      }
      return FakeAnswer::bytes(200, testing::slurp(file));
    });
  }

  // Packs `next` as the release, with the script the releases are made with.
  void release() {
    std::string release = quoted(source / "scripts" / "release.sh") + " --version 0.3.0 --out " + quoted(out) +
                          " --client-dir " + quoted(next) + " --base-url " + web.base_url() + " --key " +
                          quoted(source / "testdata" / "updater" / "dev-updater.key") + " >/dev/null";
    ASSERT_EQ(std::system(release.c_str()), 0) << release;
  }

  // The old client's command: it checks, restarts into the release, and the
  // guard it starts waits `wait` for the new client's word.
  std::string command(std::chrono::milliseconds wait) const {
    auto pubkey = testing::base64_of(testing::slurp(source / "testdata" / "updater" / "dev-updater.pub"));
    return quoted(client / "velmarix") + " " + web.base_url() + "/releases/client/stable/latest.json " + pubkey + " " +
           quoted(work_root) + " " + quoted(report) + " " + std::to_string(wait.count());
  }

  // The same as the program's own arguments, its path first.
  std::vector<std::string> args(std::chrono::milliseconds wait) const {
    return {(client / "velmarix").string(),
            web.base_url() + "/releases/client/stable/latest.json",
            testing::base64_of(testing::slurp(source / "testdata" / "updater" / "dev-updater.pub")),
            work_root.string(),
            report.string(),
            std::to_string(wait.count())};
  }

  std::size_t installer_downloads() const {
    std::size_t n = 0;
    for (const auto& r : web.requests()) n += r.target.ends_with(".tar.zst") ? 1 : 0;
    return n;
  }

  platform::testing::TempDir dir;
  const fs::path source = VELMARIX_SOURCE_DIR;
  const fs::path client = dir.path() / "apps" / "velmarix";
  const fs::path next = dir.path() / "next";
  const fs::path out = dir.path() / "site";
  const fs::path work_root = dir.path() / "state" / "updates";
  const fs::path report = dir.path() / "report.txt";
  service::testing::FakeService web;
};

TEST(SelfUpdate, an_old_client_restarts_into_a_release_made_by_the_release_script) {
  ReleasedUpdate update;
  // The new client: a program that says it started, then tells which
  // version started, and how.
  auto marker = update.dir.path() / "started.txt";
  platform::testing::write_program(update.next / "velmarix",
                                   "#!/bin/sh\n: > \"$" + std::string(kStartedVariable) + "\"\necho \"0.3.0 $6\" > " +
                                       quoted(marker) + "\n",
                                   fs::perms(0755));
  fs::create_directories(update.next / "share" / "icons");
  std::ofstream(update.next / "share" / "icons" / "velmarix.svg") << "<svg/>";
  update.release();

  std::string command = update.command(kStartWait);
  const auto trace = update.dir.path() / "trace.txt";
  const bool traced = std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0;
  if (traced) {
    // LeakSanitizer cannot run under ptrace and ends a traced process that
    // exits normally (the guard now does) with a fatal error of its own.
    command =
        "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -y -e trace=fsync,fdatasync,rename,renameat,"
        "renameat2 -o " +
        quoted(trace) + " " + command;
  }
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(testing::slurp(marker), "0.3.0 --updated\n");
  EXPECT_EQ(testing::slurp(update.client / "velmarix"), testing::slurp(update.next / "velmarix"));
  // The release's marker names every level of the folder: the next update may run too.
  auto own = check_own_folder(update.client);
  EXPECT_TRUE(own) << own.error();
  EXPECT_EQ(testing::slurp(update.client / "share" / "icons" / "velmarix.svg"), "<svg/>");

  if (traced) {
    // Before the exchange: the new client's file and its folder were synced
    // where they were unpacked, then moved to their place in the working
    // folder, which was synced after that move.
    std::istringstream lines(testing::slurp(trace));
    bool file = false, folder = false, moved = false, parent = false, exchanged = false;
    for (std::string line; std::getline(lines, line);) {
      const auto has = [&](std::string_view text) { return line.find(text) != std::string::npos; };
      // The exchange of the release (the probe of an exchange before it moves scratch folders).
      if (has("renameat2(") && has("RENAME_EXCHANGE") && has("/client\"")) {
        exchanged = true;
        break;
      }
      if (has("fdatasync(") && has("/unpacking/velmarix>")) file = true;
      if (has("fsync(") && has("/unpacking>")) folder = true;
      if (has("rename") && has("/unpacking\"") && has("/client\"")) moved = file && folder;
      if (has("fsync(") && has("-updater-") && !has("/unpacking") && !has("/client")) parent = moved;
    }
    EXPECT_TRUE(exchanged) << testing::slurp(trace);
    EXPECT_TRUE(file && folder && moved && parent) << file << folder << moved << parent << "\n"
                                                   << testing::slurp(trace);
  }

  // The working folder holds the previous client until the next start,
  // which holds the single-instance claim and so removes it with no client
  // running from it. No failure is recorded.
  EXPECT_FALSE(fs::exists(update.work_root / kFailedUpdateFile));
  remove_updater_leftovers(update.work_root, kPackageName);
  EXPECT_TRUE(fs::is_empty(update.work_root)) << fs::directory_iterator(update.work_root)->path();
}

// A release that proves its start but cannot take the client's place (here
// a file not the client's was put into its folder meanwhile; a folder whose
// parent the user cannot change fails the same way) is given up like one
// that did not start: the new client is ended, the previous one runs again
// and says so, and does not download that release again.
TEST(SelfUpdate, a_release_that_cannot_take_the_folders_place_is_put_back_and_not_tried_again) {
  ReleasedUpdate update;
  platform::testing::write_program(update.next / "velmarix",
                                   "#!/bin/sh\n: > " + quoted(update.client / "left-by-someone") + "\n: > \"$" +
                                       std::string(kStartedVariable) + "\"\nexec sleep 600\n",
                                   fs::perms(0755));
  update.release();
  const std::string old_client = testing::slurp(update.client / "velmarix");

  (void)std::system(("timeout 300 " + update.command(kStartWait)).c_str());
  ASSERT_TRUE(wait_for([&] { return lines_of(update.report).size() >= 4; })) << "the old client did not run again:\n"
                                                                             << testing::slurp(update.report);
  auto lines = lines_of(update.report);
  EXPECT_EQ(testing::slurp(update.client / "velmarix"), old_client);
  for (std::size_t i : {2u, 3u}) {
    auto snapshot = nlohmann::json::parse(lines[i].substr(lines[i].find('{')), nullptr, false);
    EXPECT_EQ(snapshot["status"], "failed") << lines[i];
    EXPECT_EQ(snapshot["reason"], "could_not_replace") << lines[i];
    EXPECT_EQ(snapshot["version"], "0.3.0") << lines[i];
  }
  EXPECT_EQ(update.installer_downloads(), 1u);
  auto failed = read_failed_update(update.work_root / kFailedUpdateFile);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->stage, FailedUpdate::Stage::Exchange);
  EXPECT_TRUE(failed->reason.find("is not its own") != std::string::npos) << failed->reason;
}

struct BrokenRelease {
  const char* name;
  std::string program;  // the release's client
  std::chrono::milliseconds wait;
  std::string reason;
};

class BrokenReleaseTest : public ::testing::TestWithParam<BrokenRelease> {};

TEST_P(BrokenReleaseTest, is_put_back_and_the_old_client_runs_again_and_says_so) {
  const auto& param = GetParam();
  ReleasedUpdate update;
  platform::testing::write_program(update.next / "velmarix", param.program, fs::perms(0755));
  update.release();
  const std::string old_client = testing::slurp(update.client / "velmarix");

  // The old client restarts into the release (the same process goes on as
  // the new client, which ends or is ended), and comes back.
  // Bounded, so that a silent client nobody ends cannot hang the suite.
  (void)std::system(("timeout 300 " + update.command(param.wait)).c_str());
  ASSERT_TRUE(wait_for([&] { return lines_of(update.report).size() >= 4; })) << "the old client did not run again:\n"
                                                                             << testing::slurp(update.report);
  auto lines = lines_of(update.report);
  ASSERT_EQ(lines.size(), 4u) << testing::slurp(update.report);
  EXPECT_TRUE(lines[1].starts_with("checked {\"status\":\"ready\",\"version\":\"0.3.0\"")) << lines[1];

  // The old client is back in its folder and ran again: from its start it
  // says the update did not start, and its check finds the same release but
  // does not download it again.
  EXPECT_EQ(testing::slurp(update.client / "velmarix"), old_client);
  auto own = check_own_folder(update.client);
  EXPECT_TRUE(own) << own.error();
  const std::string message = "The update to version 0.3.0 did not start (" + param.reason +
                              "), so version 0.2.3 was put back. Version 0.3.0 is not installed again for a day; "
                              "a newer release is.";
  for (std::size_t i : {2u, 3u}) {
    auto snapshot = nlohmann::json::parse(lines[i].substr(lines[i].find('{')), nullptr, false);
    EXPECT_EQ(snapshot["status"], "failed") << lines[i];
    EXPECT_EQ(snapshot["reason"], "did_not_start") << lines[i];
    EXPECT_EQ(snapshot["message"], message) << lines[i];
    EXPECT_EQ(snapshot["current_version"], "0.2.3") << lines[i];
  }
  EXPECT_EQ(update.installer_downloads(), 1u);

  // Nothing of the release that did not start is left; the record is.
  EXPECT_TRUE(wait_for([&] {
    for (const auto& entry : fs::directory_iterator(update.work_root))
      if (entry.path().filename() != kFailedUpdateFile) return false;
    return true;
  }));
  auto failed = read_failed_update(update.work_root / kFailedUpdateFile);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->version, "0.3.0");
  EXPECT_EQ(failed->previous_version, "0.2.3");
}

INSTANTIATE_TEST_SUITE_P(
    SelfUpdate, BrokenReleaseTest,
    ::testing::Values(
        // A loader that cannot start the client (a missing library, a too
        // new C library) ends it at once with 127.
        BrokenRelease{"ends_at_once", "#!/bin/sh\nexit 127\n", kStartWait, "it ended before it had started"},
        // A crash of the client: the same as an early end.
        BrokenRelease{"crashes", "#!/bin/sh\nkill -SEGV $$\n", kStartWait, "it ended before it had started"},
        // Silent: the guard waits a short while, then ends it.
        BrokenRelease{"stays_silent", "#!/bin/sh\nexec sleep 600\n", 2s,
                      "it did not finish starting within 2 s and was ended"}),
    [](const auto& info) { return std::string(info.param.name); });

// The processes of one run: those whose environment holds `needle` (the
// run's HOME), strace beside them included.
std::vector<pid_t> processes_with(const std::string& needle) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == ::getpid()) continue;
    std::istringstream vars(testing::slurp(entry.path() / "environ"));
    for (std::string var; std::getline(vars, var, '\0');) {
      if (var == needle) {
        // A zombie has ended; its parent only did not look yet.
        if (testing::slurp(entry.path() / "stat").find(") Z") == std::string::npos) found.push_back(std::stoi(name));
        break;
      }
    }
  }
  return found;
}

bool is_strace(pid_t pid) { return testing::slurp("/proc/" + std::to_string(pid) + "/comm") == "strace\n"; }

// Whether `pid` stands at the entry of a rename (rename, renameat, renameat2).
bool at_a_rename(pid_t pid) {
  const std::string call = testing::slurp("/proc/" + std::to_string(pid) + "/syscall");
  return call.starts_with("82 ") || call.starts_with("264 ") || call.starts_with("316 ");
}

enum class Stop {
  KillGuard,       // SIGKILL to the guard alone (the OOM killer, kill -9)
  TermGuard,       // SIGTERM to the guard (a shutdown or a logout)
  KillAll,         // SIGKILL to every process of the run (a power cut as the client sees it)
  KillAllAtRename  // every process killed while the guard's rename is held
};

struct StoppedTrial {
  const char* name;
  std::string program;             // the release's client
  std::chrono::milliseconds wait;  // the guard's
  Stop stop;
  std::chrono::milliseconds at;  // after the trial began
};

class StoppedTrialTest : public ::testing::TestWithParam<StoppedTrial> {};

TEST_P(StoppedTrialTest, leaves_the_previous_client_in_place_and_starting) {
  const auto& param = GetParam();
  ReleasedUpdate update;
  platform::testing::write_program(update.next / "velmarix", param.program, fs::perms(0755));
  update.release();
  const std::string old_client = testing::slurp(update.client / "velmarix");
  const fs::path home = update.dir.path() / "home";
  const std::string needle = "HOME=" + home.string();
  const bool rename_held = param.stop == Stop::KillAllAtRename;
  if (rename_held && std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace cannot follow a process here";
  }

  // The old client, as the same process the guard becomes.
  const std::string command = "exec env " + quoted(fs::path(needle)) + " " + update.command(param.wait) + " 2>" +
                              quoted(update.dir.path() / "client.log");
  const pid_t guard = ::fork();
  ASSERT_GE(guard, 0);
  if (guard == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
    ::_exit(127);
  }
  // Every process of the run ends with the test, whatever it found.
  struct EndAll {
    std::string needle;
    pid_t guard;
    ~EndAll() {
      for (pid_t pid : processes_with(needle)) ::kill(pid, SIGKILL);
      int status = 0;
      (void)::waitpid(guard, &status, 0);
    }
  } end_all{needle, guard};

  fs::path trial;
  ASSERT_TRUE(wait_for([&] {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(update.work_root, ec))
      if (fs::exists(entry.path() / kWorkTrial)) trial = entry.path() / kWorkTrial;
    return !trial.empty();
  })) << testing::slurp(update.dir.path() / "client.log");
  if (rename_held) {
    const std::string strace = "strace -f -qq -p " + std::to_string(guard) +
                               " -e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:delay_enter=" +
                               "300000000 -o /dev/null 2>/dev/null &";
    ASSERT_EQ(std::system(("env " + quoted(fs::path(needle)) + " sh -c " + quoted(fs::path(strace))).c_str()), 0);
  }
  std::this_thread::sleep_for(param.at);
  switch (param.stop) {
    case Stop::KillGuard:
      ASSERT_EQ(::kill(guard, SIGKILL), 0);
      break;
    case Stop::TermGuard:
      ASSERT_EQ(::kill(guard, SIGTERM), 0);
      break;
    case Stop::KillAll:
      for (pid_t pid : processes_with(needle)) ::kill(pid, SIGKILL);
      break;
    case Stop::KillAllAtRename: {
      ASSERT_TRUE(wait_for([&] { return at_a_rename(guard); })) << "the guard never renamed";
      // The traced ones first: strace ending first would let the held rename
      // go on. A tracee killed there skips the call, and ends once strace
      // lets it go.
      for (pid_t pid : processes_with(needle))
        if (!is_strace(pid)) ::kill(pid, SIGKILL);
      std::this_thread::sleep_for(200ms);
      for (pid_t pid : processes_with(needle)) ::kill(pid, SIGKILL);
      break;
    }
  }

  // No client of the trial outlives its guard, the hung one included.
  EXPECT_TRUE(wait_for([&] { return processes_with(needle).empty(); })) << processes_with(needle).size();
  EXPECT_EQ(testing::slurp(update.client / "velmarix"), old_client);
  auto own = check_own_folder(update.client);
  EXPECT_TRUE(own) << own.error();

  // The next start is the previous client's: it runs (and finds the release
  // again), and what the trial left goes.
  const auto report_lines = lines_of(update.report).size();
  std::string again = "env " + quoted(fs::path(needle)) + " " + update.command(param.wait);
  again.replace(again.find(update.web.base_url()), update.web.base_url().size(), update.web.base_url() + "/none");
  EXPECT_EQ(WEXITSTATUS(std::system(again.c_str())), 3);
  auto lines = lines_of(update.report);
  ASSERT_EQ(lines.size(), report_lines + 2) << testing::slurp(update.report);
  EXPECT_TRUE(lines[report_lines].starts_with("start {")) << lines[report_lines];
  // A record whose write was cut off may leave its own scratch file beside
  // it (each write has one of its own), and nothing else.
  const std::string scratch = std::string(kFailedUpdateFile) + ".";
  for (const auto& entry : fs::directory_iterator(update.work_root)) {
    const auto name = entry.path().filename().string();
    EXPECT_TRUE(name == kFailedUpdateFile || (name.starts_with(scratch) && name.ends_with(".tmp")))
        << name << " left behind";
  }
  if (param.name == std::string_view("every_process_killed_at_the_give_up")) {
    EXPECT_FALSE(fs::exists(update.work_root / kFailedUpdateFile));  // the held rename did not go on
  }
}

INSTANTIATE_TEST_SUITE_P(
    SelfUpdate, StoppedTrialTest,
    ::testing::Values(
        // The guard's times shortened: its wait of two minutes to 8 s, the
        // stops in proportion.
        StoppedTrial{"guard_killed_while_the_release_hangs", "#!/bin/sh\nexec sleep 600\n", 8s, Stop::KillGuard,
                     1500ms},
        StoppedTrial{"guard_asked_to_end_while_the_release_hangs", "#!/bin/sh\nexec sleep 600\n", 8s, Stop::TermGuard,
                     1s},
        StoppedTrial{"every_process_killed_in_the_trial", "#!/bin/sh\nexec sleep 600\n", 8s, Stop::KillAll, 2s},
        StoppedTrial{"every_process_killed_at_its_start", "#!/bin/sh\nexec sleep 600\n", 8s, Stop::KillAll, 500ms},
        // The guard gives a silent release up: killed as it records why.
        StoppedTrial{"every_process_killed_at_the_give_up", "#!/bin/sh\nexec sleep 600\n", 3s, Stop::KillAllAtRename,
                     0ms},
        // A release that says it started a moment in: killed as the guard
        // puts it in place.
        StoppedTrial{"every_process_killed_at_the_exchange",
                     "#!/bin/sh\nsleep 2\n: > \"$" + std::string(kStartedVariable) + "\"\nexec sleep 600\n", 60s,
                     Stop::KillAllAtRename, 0ms}),
    [](const auto& info) { return std::string(info.param.name); });

// A request to end that reaches the old client as it becomes the guard,
// after its exec and before anything of the guard ran (the test holds it
// there as a tracer, at the exec's end), waits for the guard's handlers and
// is handled like one that comes during the trial: 128 + the signal, the
// previous client in place, nothing of the release left, nothing held
// against it. Its default action would end the guard unwatched.
class RequestAtTheGuardsExecTest : public ::testing::TestWithParam<int> {};

TEST_P(RequestAtTheGuardsExecTest, waits_for_the_guards_handlers) {
  const int request = GetParam();
  ReleasedUpdate update;
  platform::testing::write_program(update.next / "velmarix", "#!/bin/sh\nexec sleep 600\n", fs::perms(0755));
  update.release();
  const std::string old_client = testing::slurp(update.client / "velmarix");
  const fs::path home = update.dir.path() / "home";
  const std::string needle = "HOME=" + home.string();
  const fs::path log = update.dir.path() / "client.log";

  std::vector<std::string> args = update.args(8s);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t client = ::fork();
  ASSERT_GE(client, 0);
  if (client == 0) {
    const int fd = ::open(log.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, 2) != 2) ::_exit(126);
    for (int s : {SIGTERM, SIGHUP, SIGINT}) ::signal(s, SIG_DFL);
    ::setenv("HOME", home.c_str(), 1);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Every process of the run ends with the test, whatever it found.
  struct EndAll {
    std::string needle;
    pid_t client;
    bool reaped = false;
    ~EndAll() {
      if (!reaped) ::kill(client, SIGKILL);
      for (pid_t pid : processes_with(needle)) ::kill(pid, SIGKILL);
      int status = 0;
      if (!reaped) (void)::waitpid(client, &status, 0);
    }
  } end_all{needle, client};

  // Stopped at the end of each exec: the old client's start, then its
  // becoming the guard, where it is held. Other stops pass their signal on.
  int status = 0;
  ASSERT_EQ(::waitpid(client, &status, 0), client);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 125) GTEST_SKIP() << "no process can be traced here";
  ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP) << status;
  ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, client, nullptr, PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL), 0);
  ASSERT_EQ(::ptrace(PTRACE_CONT, client, nullptr, nullptr), 0);
  while (true) {
    ASSERT_EQ(::waitpid(client, &status, 0), client);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the old client ended before it became the guard (" << status << ")\n"
                                    << testing::slurp(log);
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) break;
    ASSERT_EQ(::ptrace(PTRACE_CONT, client, nullptr, reinterpret_cast<void*>(static_cast<long>(WSTOPSIG(status)))), 0);
  }
  const std::string cmdline = testing::slurp("/proc/" + std::to_string(client) + "/cmdline");
  ASSERT_NE(cmdline.find(kGuardArgument), std::string::npos) << cmdline;
  ASSERT_EQ(::kill(client, request), 0);
  ASSERT_EQ(::ptrace(PTRACE_DETACH, client, nullptr, nullptr), 0);

  ASSERT_TRUE(wait_for([&] { return ::waitpid(client, &status, WNOHANG) == client; })) << testing::slurp(log);
  end_all.reaped = true;
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                 << testing::slurp(log);
  if (WIFEXITED(status)) EXPECT_EQ(WEXITSTATUS(status), 128 + request) << testing::slurp(log);
  EXPECT_TRUE(wait_for([&] { return processes_with(needle).empty(); })) << processes_with(needle).size();
  EXPECT_EQ(testing::slurp(update.client / "velmarix"), old_client);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(update.work_root)) left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

INSTANTIATE_TEST_SUITE_P(SelfUpdate, RequestAtTheGuardsExecTest, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace velmarix::updater
