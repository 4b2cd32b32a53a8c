#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/testing/helper_loop.hpp"
#include "platform/testing/program_file.hpp"
#include "platform/testing/slurp.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::platform {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::TempDir;

fs::path script(const fs::path& dir, const std::string& name, const std::string& body,
                fs::perms perms = fs::perms::owner_all) {
  const fs::path path = dir / name;
  testing::write_program(path, "#!/bin/sh\n" + body + "\n", perms);
  return path;
}

// Waits for the program to end; the bound only ends a program that never does.
ExitStatus wait_exit(Process& p) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = p.try_wait();
    EXPECT_TRUE(r.has_value());
    if (r && *r) return **r;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the program did not end";
  return {};
}

bool wait_job_gone(const Process& p, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto active = p.job_active();
    EXPECT_TRUE(active.has_value());
    if (active && !*active) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(SpawnProcess, exit_codes_and_signals_come_back_as_they_happened) {
  TempDir dir;
  struct Case {
    const char* body;
    ExitStatus status;
  };
  const Case cases[] = {
      {"exit 0", {0, 0}},
      {"exit 3", {3, 0}},
      {"exit 255", {255, 0}},
      {"kill -SEGV $$", {0, SIGSEGV}},
      // The client ignores SIGUSR1 below; the program must not inherit that.
      {"kill -USR1 $$; exit 9", {0, SIGUSR1}},
  };
  ::signal(SIGUSR1, SIG_IGN);
  for (const auto& c : cases) {
    auto p = spawn_process(script(dir.path(), "game.sh", c.body), {}, dir.path());
    ASSERT_TRUE(p.has_value()) << c.body;
    EXPECT_EQ(wait_exit(*p), c.status) << c.body;
    // Seen once, the status stays.
    EXPECT_EQ(p->try_wait().value(), c.status) << c.body;
  }
  ::signal(SIGUSR1, SIG_DFL);
}

TEST(SpawnProcess, a_program_that_cannot_run_is_a_failed_start_and_leaves_nothing) {
  TempDir dir;
  const fs::path plain = script(dir.path(), "plain.sh", "exit 0", fs::perms::owner_read | fs::perms::owner_write);
  const fs::path garbage = dir.path() / "garbage";
  testing::write_program(garbage, "\177ELF not really");
  const fs::path fine = script(dir.path(), "fine.sh", "exit 0");
  const fs::path setuid = script(dir.path(), "setuid.sh", "exit 0");
  fs::permissions(setuid, fs::perms::set_uid, fs::perm_options::add);

  struct Case {
    fs::path exe;
    fs::path cwd;
    SpawnError::Kind kind;
    std::errc error;
  };
  const Case cases[] = {
      {dir.path() / "missing", dir.path(), SpawnError::Kind::System, std::errc::no_such_file_or_directory},
      {plain, dir.path(), SpawnError::Kind::System, std::errc::permission_denied},
      {garbage, dir.path(), SpawnError::Kind::System, std::errc::executable_format_error},
      {fine, dir.path() / "no-such-folder", SpawnError::Kind::System, std::errc::no_such_file_or_directory},
      {setuid, dir.path(), SpawnError::Kind::ElevationRequired, std::errc::permission_denied},
  };
  for (const auto& c : cases) {
    auto p = spawn_process(c.exe, {}, c.cwd);
    ASSERT_FALSE(p.has_value()) << c.exe;
    EXPECT_EQ(p.error().kind, c.kind) << c.exe;
    EXPECT_TRUE(p.error().error == c.error) << c.exe << ": " << p.error().error.message();
  }
}

TEST(SpawnProcess, arguments_folder_session_and_descriptors) {
  TempDir dir;
  fs::create_directory(dir.path() / "bin");
  // A descriptor the client left open without close-on-exec.
  const int leaked = ::fcntl(STDERR_FILENO, F_DUPFD, 100);
  ASSERT_GE(leaked, 100);
  const fs::path out = dir.path() / "out.txt";
  const std::string body =
      "{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; "
      "if [ -e /proc/$$/fd/" +
      std::to_string(leaked) +
      " ]; then echo leaked; else echo closed; fi; "
      "cut -d' ' -f1,5,6 /proc/$$/stat; } > '" +
      out.native() + "'";
  auto p =
      spawn_process(script(dir.path(), "game.sh", body), {"one two", "", "$HOME", "--x=\"y\""}, dir.path() / "bin");
  ::close(leaked);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(wait_exit(*p), (ExitStatus{0, 0}));
  const std::string pid = std::to_string(p->pid());
  EXPECT_EQ(slurp(out), (dir.path() / "bin").native() + "\n[one two]\n[]\n[$HOME]\n[--x=\"y\"]\nclosed\n" + pid + " " +
                            pid + " " + pid + "\n");
}

TEST(SpawnProcess, the_job_lasts_until_the_last_process_the_program_started_ends) {
  for (const bool cgroup : {true, false}) {
    TempDir dir;
    // The program starts a helper that outlives it until the test has looked
    // (however long a loaded machine takes to get there), and exits.
    const fs::path done = dir.path() / "done";
    auto p = spawn_process(script(dir.path(), "launcher.sh",
                                  "(" + testing::until_stopped(dir.path() / "stop") + "; touch '" + done.native() +
                                      "') &\nexit 4"),
                           {}, dir.path(), {.allow_cgroup = cgroup});
    ASSERT_TRUE(p.has_value());
    if (!cgroup) {
      EXPECT_EQ(p->job_kind(), JobKind::ProcessGroup);
    }
    EXPECT_EQ(wait_exit(*p), (ExitStatus{4, 0}));
    EXPECT_TRUE(p->job_active().value()) << "the helper still runs";
    std::ofstream(dir.path() / "stop").flush();
    EXPECT_TRUE(wait_job_gone(*p, std::chrono::seconds(120)));
    EXPECT_TRUE(fs::exists(done));
  }
}

TEST(SpawnProcess, the_job_follows_a_process_that_leaves_the_session) {
  // setsid alone, and a daemon's double fork: a child in a new session whose
  // parent exits at once.
  struct Case {
    bool cgroup;
    const char* body;
  };
  // The child lives until the test has looked (keep.sh waits for the file
  // `stop`), however long a loaded machine takes to get there, and no longer
  // than the test's folder where a case is passed over.
  const Case cases[] = {
      {true, "setsid sh keep.sh &\nexit 0"},
      {false, "setsid sh keep.sh &\nexit 0"},
      {false, "setsid sh -c 'sh keep.sh & exit 0' &\nexit 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cgroup ? "cgroup: " : "no cgroup: ") + c.body);
    TempDir dir;
    testing::write_program(dir.path() / "keep.sh", testing::until_stopped(dir.path() / "stop") + "\n");
    auto p = spawn_process(script(dir.path(), "launcher.sh", c.body), {}, dir.path(), {.allow_cgroup = c.cgroup});
    ASSERT_TRUE(p.has_value());
    if (c.cgroup && p->job_kind() != JobKind::Cgroup) {
      std::cout << "the client may not make a cgroup here\n";
      wait_exit(*p);
      std::ofstream(dir.path() / "stop").flush();
      wait_job_gone(*p, std::chrono::seconds(120));
      continue;
    }
    EXPECT_EQ(wait_exit(*p), (ExitStatus{0, 0}));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(p->job_active().value()) << "the job ended with the launcher";
    std::ofstream(dir.path() / "stop").flush();
    EXPECT_TRUE(wait_job_gone(*p, std::chrono::seconds(120)));
  }
}

TEST(SpawnProcess, an_ended_process_that_nobody_reaps_is_no_running_game) {
  TempDir dir;
  // A helper of the game starts a child in the game's group, then leaves
  // the group and the job (a new session, no marker) and lives on without
  // ever reaping that child: once the child ends, it stays a zombie in the
  // group for as long as the keeper lives.
  const fs::path child = dir.path() / "child";
  const fs::path keeper = dir.path() / "keeper";
  const std::string body = "sh -c 'sleep 0.3 & echo $! > \"" + child.native() + "\"; echo $$ > \"" + keeper.native() +
                           "\"; exec env -u " + std::string(kJobMarker) +
                           " setsid sleep 600 >/dev/null 2>&1' &\nexit 0";
  // The keeper is ended however the checks below go, not only once they pass.
  struct EndKeeper {
    fs::path pid_file;
    ~EndKeeper() {
      int pid = 0;
      std::ifstream(pid_file) >> pid;
      if (pid > 0) ::kill(pid, SIGKILL);
    }
  } end_keeper{keeper};
  auto p = spawn_process(script(dir.path(), "launcher.sh", body), {}, dir.path(), {.allow_cgroup = false});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(wait_exit(*p), (ExitStatus{0, 0}));
  EXPECT_TRUE(wait_job_gone(*p, std::chrono::seconds(120)));

  // The check above saw what it is meant to: the child is a zombie of the
  // game's group, and its parent still runs.
  const std::string child_pid = slurp(child).substr(0, slurp(child).find('\n'));
  const std::string stat = slurp("/proc/" + child_pid + "/stat");
  const std::string fields = stat.substr(stat.rfind(')') + 2);
  EXPECT_TRUE(fields.starts_with("Z ")) << stat;
  std::istringstream read(fields);
  char state = 0;
  int parent = 0, group = 0;
  read >> state >> parent >> group;
  EXPECT_EQ(group, p->pid());
  EXPECT_EQ(parent, std::stoi(slurp(keeper)));
}

TEST(SpawnProcess, empty_game_cgroups_of_clients_that_have_ended_are_removed) {
  const fs::path jobs = game_jobs_folder();
  std::error_code ec;
  const fs::path probe = jobs / "velmarix-probe";
  if (jobs.empty() || !fs::create_directory(probe, ec)) GTEST_SKIP() << "the client may not make a cgroup here";
  fs::remove(probe);

  // A pid that no process holds any more: a program that has ended.
  auto gone = spawn_process("/bin/true", {}, "/");
  ASSERT_TRUE(gone.has_value());
  wait_exit(*gone);
  const std::string dead = std::to_string(gone->pid());
  const std::string own = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool stays;
  };
  const Case cases[] = {
      {"velmarix-game-" + dead + "-1", false},
      {"velmarix-game-" + own + "-999999", true},  // this client's own
      {"velmarix-other-" + dead + "-1", true},     // not a game job
  };
  for (const auto& c : cases) ASSERT_TRUE(fs::create_directory(jobs / c.name)) << c.name;
  remove_abandoned_game_jobs();
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(jobs / c.name), c.stays) << c.name;
    fs::remove(jobs / c.name, ec);
  }
}

}  // namespace
}  // namespace velmarix::platform
