// Kills an installing process at many moments of its transfer and of its
// placing, runs the install again each time, and checks that it resumes,
// finishes with every file byte-identical to the build, and never fetches a
// chunk that was already staged whole.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "base/blake3.hpp"
#include "install/install_records.hpp"
#include "install/testing/install_fixture.hpp"

extern char** environ;

namespace velmarix::install {
namespace {

namespace fs = std::filesystem;
using namespace velmarix::install::testing;

struct HelperRun {
  bool killed = false;
  int exit_code = -1;
  int stage_at_kill = -1;
};

// Starts the helper; when `kill_in_stage` is 1 or 3, kills it `delay` after it
// announced that stage.
HelperRun run_helper(const std::vector<std::string>& args, int kill_in_stage, std::chrono::microseconds delay) {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return {};
  }

  HelperRun run;
  std::string seen;
  int stage = -1;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    for (std::size_t at; (at = seen.find('\n')) != std::string::npos; seen.erase(0, at + 1)) {
      const std::string line = seen.substr(0, at);
      if (line.starts_with("stage ")) stage = std::stoi(line.substr(6));
    }
    if (kill_in_stage >= 0 && stage == kill_in_stage) {
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
      run.stage_at_kill = stage;
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The chunks whose every use is already on disk: in a staging file of this
// build (as a whole, correct chunk) or in a placed file with the right content.
std::set<std::string> chunks_in_place(const fs::path& dir, const content::Manifest& m) {
  const auto staging = dir / ".velmarix/staging";
  auto journal = read_journal(staging / "journal.json");
  const bool staged = journal && *journal && (*journal)->build_id == m.build_id;
  std::map<std::string, bool> all_present;
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    const content::FileEntry& f = m.files[i];
    const bool placed = base::blake3_hex(content::testing::read_all(dir / f.path)) == f.hash &&
                        content::testing::read_all(dir / f.path) != "<missing>";
    const std::string part_file = staged ? content::testing::read_all(staging / (std::to_string(i) + ".vpart")) : "";
    std::uint64_t offset = 0;
    for (const content::Part& p : f.parts) {
      const content::ChunkEntry& c = m.chunks[p.chunk];
      bool present = placed;
      if (!present && part_file.size() == f.size && p.offset == 0 && p.len == c.size) {
        present = base::blake3_hex(std::string_view(part_file).substr(offset, p.len)) == c.hash;
      }
      auto [it, fresh] = all_present.try_emplace(c.hash, present);
      if (!fresh) it->second = it->second && present;
      offset += p.len;
    }
  }
  std::set<std::string> out;
  for (const auto& [hash, present] : all_present) {
    if (present) out.insert(hash);
  }
  return out;
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  std::istringstream in(content::testing::read_all(file));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(InstallKill, resumes_after_sigkill_at_any_moment_and_ends_byte_identical) {
  InstallFixture f;
  FileMap files;
  std::mt19937_64 rng(20261213);
  for (int i = 0; i < 120; ++i) {
    const std::size_t size = 4096 * (1 + rng() % 6) + (i % 3 == 0 ? rng() % 4096 : 0);
    files["data/" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".bin"] =
        content::testing::random_content(size, 1000 + i);
  }
  content::testing::TestBuild b(f.store, kBuildA, 4096);
  for (const auto& [path, content] : files) b.file(path, content);
  const auto build = b.finish();
  const auto manifest_file = f.tmp.path() / "manifest.json";
  content::testing::write_all(manifest_file, build.envelope.manifest);
  const auto log = f.tmp.path() / "fetched.log";
  const std::vector<std::string> args = {
      VELMARIX_INSTALL_HELPER, f.dir.string(), f.store.string(), manifest_file.string(), log.string(), "150", "4"};

  std::set<std::pair<std::size_t, std::size_t>> kill_points;  // (chunks in place, files placed)
  std::size_t kills = 0, placing_kills = 0, rounds = 0;
  // The rounds stop once enough distinct moments were hit; a slow build
  // (sanitizers, a loaded machine) hits fewer per round and gets more rounds.
  while ((kill_points.size() < 24 || placing_kills < 6) && rounds < 30) {
    ++rounds;
    fs::remove_all(f.dir);
    for (int attempt = 0; attempt < 6; ++attempt) {
      const int stage = attempt % 3 == 2 ? 3 : 1;
      const auto delay = std::chrono::microseconds(stage == 1 ? rng() % 40000 : rng() % 3000);
      const auto before = chunks_in_place(f.dir, build.manifest);
      fs::remove(log);
      const HelperRun run = run_helper(args, stage, delay);
      ASSERT_TRUE(run.killed || run.exit_code == 0) << "the helper failed: exit " << run.exit_code;

      for (const auto& hash : lines_of(log)) {
        ASSERT_FALSE(before.contains(hash)) << "chunk " << hash << " was staged whole but fetched again";
      }
      if (!run.killed) break;
      ++kills;
      std::size_t placed = 0;
      for (const auto& [path, content] : files) placed += content::testing::read_all(f.dir / path) == content ? 1 : 0;
      if (run.stage_at_kill == 3 && placed > 0 && placed < files.size()) ++placing_kills;
      kill_points.insert({chunks_in_place(f.dir, build.manifest).size(), placed});
    }
    // However it was left, one more run completes the install.
    fs::remove(log);
    const auto before = chunks_in_place(f.dir, build.manifest);
    const HelperRun last = run_helper(args, -1, {});
    ASSERT_EQ(last.exit_code, 0);
    for (const auto& hash : lines_of(log)) ASSERT_FALSE(before.contains(hash)) << hash;
    ASSERT_EQ(game_files(f.dir), files);
    ASSERT_EQ(entries(f.dir / ".velmarix"), std::vector<std::string>{"installed.json"});
  }
  EXPECT_GE(kill_points.size(), 20u) << kills << " kills";
  EXPECT_GE(placing_kills, 1u) << "no kill landed while files were being placed (" << kills << " kills)";
}

}  // namespace
}  // namespace velmarix::install
