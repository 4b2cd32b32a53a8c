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

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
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

using Clock = std::chrono::steady_clock;

struct HelperRun {
  bool killed = false;
  int exit_code = -1;
  int stage_at_kill = -1;
  // When the helper started each stage (index N) and when it was done (index 4).
  std::array<std::optional<Clock::time_point>, 5> seen_at;

  // How long stage `s` ran, when the run was seen both entering and leaving it.
  std::optional<Clock::duration> span_of(int s) const {
    if (!seen_at[s]) return std::nullopt;
    for (int next = s + 1; next < static_cast<int>(seen_at.size()); ++next) {
      if (seen_at[next]) return *seen_at[next] - *seen_at[s];
    }
    return std::nullopt;
  }
};

// Where a run is killed: `delay` after it started `stage`, or, given `fetch`,
// `delay` after its fetch-th fetch (in stage 1). No stage: it runs to its end.
struct KillAt {
  int stage = -1;
  int fetch = 0;
  Clock::duration delay{};
};

// Starts the helper and kills it where `at` says. The helper stops itself as
// it announces that point and is let go here, so the delay counts from the
// point itself, not from whenever this process got to read the announcement.
HelperRun run_helper(std::vector<std::string> args, const KillAt& at) {
  if (at.fetch > 0) {
    args.push_back("fetch:" + std::to_string(at.fetch));
  } else if (at.stage >= 0) {
    args.push_back(std::to_string(at.stage));
  }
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
  int status = 0;
  bool reaped = false;
  std::string seen;
  int stage = -1;
  bool paused = false;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    for (std::size_t at; (at = seen.find('\n')) != std::string::npos; seen.erase(0, at + 1)) {
      std::istringstream line(seen.substr(0, at));
      std::string word;
      int index = -1;
      std::int64_t ns = 0;
      line >> word;
      if (word == "stage") {
        line >> stage;
        index = stage;
      } else if (word == "done") {
        index = 4;
      } else if (word == "fetch") {
        paused = true;
      }
      if (line >> ns && index >= 0 && index < 5) run.seen_at[index] = Clock::time_point(std::chrono::nanoseconds(ns));
    }
    if (at.fetch == 0 && at.stage >= 0 && stage == at.stage) paused = true;
    if (paused) {
      reaped = ::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status);
      if (reaped) break;
      const Clock::time_point start = Clock::now();
      ::kill(pid, SIGCONT);
      std::this_thread::sleep_until(start + at.delay);
      ::kill(pid, SIGKILL);
      run.stage_at_kill = at.stage;
      break;
    }
  }
  ::close(out[0]);
  if (!reaped) ::waitpid(pid, &status, 0);
  run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// How long a stage takes when it has all of its work to do, on this machine
// as loaded as it is now. Only runs that did (nearly) all of it are counted:
// a stage's fixed costs would swamp a share scaled up from a short run.
class StageClock {
 public:
  explicit StageClock(Clock::duration whole) : whole_(whole) {}

  void observe(Clock::duration took, double share_of_work) {
    // Leans to the latest runs: the load on the machine comes and goes.
    if (share_of_work >= 0.9) whole_ = (whole_ + took) / 2;
  }

  // A moment in a stage that has `share_of_work` of its work left, a little
  // past its end too so that its last moments are hit as well. `early`
  // draws more of the moments near the stage's start (u cubed), where a
  // short, busy part of it lies, while still reaching its end.
  Clock::duration draw(std::mt19937_64& rng, double share_of_work, bool early = false) const {
    const double span = static_cast<double>(whole_.count()) * std::max(share_of_work, 0.05) * 1.1;
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    if (early) u = u * u * u;
    return Clock::duration(static_cast<Clock::rep>(u * span));
  }

  Clock::duration whole() const { return whole_; }

 private:
  Clock::duration whole_;
};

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

  std::set<std::string> all_chunks;
  for (const content::ChunkEntry& c : build.manifest.chunks) all_chunks.insert(c.hash);
  const auto files_placed = [&] {
    std::size_t placed = 0;
    for (const auto& [path, content] : files) placed += content::testing::read_all(f.dir / path) == content ? 1 : 0;
    return placed;
  };

  // A transfer is killed a moment after a count of fetches drawn from what is
  // left to fetch: that lands across the whole transfer at any speed. A time
  // drawn from an earlier run's speed does not: on a machine whose load comes
  // and goes (the sanitizer build beside the browser tests) it lands past the
  // end, or in the same first moments, round after round. The placing stage
  // announces nothing per file, so its moments are drawn across how long it
  // really takes here.
  const HelperRun whole = run_helper(args, {});
  ASSERT_EQ(whole.exit_code, 0);
  ASSERT_TRUE(whole.span_of(3));
  StageClock placing(*whole.span_of(3));

  std::set<std::pair<std::size_t, std::size_t>> kill_points;  // (chunks in place, files placed)
  std::size_t kills = 0, placing_kills = 0, rounds = 0;
  // Runs one install, killed in its transfer (stage 1), in its placing (3) or
  // not at all (-1), checks that it fetched nothing already staged whole, and
  // learns how long its placing took. With nothing left to fetch, a kill in
  // the transfer is one in the placing instead.
  const auto run_once = [&](int stage) {
    const auto before = chunks_in_place(f.dir, build.manifest);
    const std::size_t left = all_chunks.size() - before.size();
    const double to_place = 1.0 - static_cast<double>(files_placed()) / static_cast<double>(files.size());
    if (stage == 1 && left == 0) stage = 3;
    KillAt at{stage};
    if (stage == 1) {
      at.fetch = static_cast<int>(std::uniform_int_distribution<std::size_t>(1, left)(rng));
      // A few chunks' time on a sanitizer build: the writes in flight at the
      // pause are caught at any of their moments.
      at.delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(rng));
    } else if (stage == 3) {
      at.delay = placing.draw(rng, to_place, true);
    }
    fs::remove(log);
    const HelperRun run = run_helper(args, at);
    if (auto took = run.span_of(3)) placing.observe(*took, to_place);
    for (const auto& hash : lines_of(log)) {
      EXPECT_FALSE(before.contains(hash)) << "chunk " << hash << " was staged whole but fetched again";
    }
    return run;
  };

  // The rounds stop once enough distinct moments were hit; a round that hits
  // few (a kill drawn past the end of the install) is followed by another.
  while ((kill_points.size() < 24 || placing_kills < 6) && rounds < 30) {
    ++rounds;
    fs::remove_all(f.dir);
    for (int attempt = 0; attempt < 6; ++attempt) {
      const HelperRun run = run_once(attempt % 3 == 2 ? 3 : 1);
      ASSERT_TRUE(run.killed || run.exit_code == 0) << "the helper failed: exit " << run.exit_code;
      ASSERT_FALSE(::testing::Test::HasFailure());
      if (!run.killed) break;
      ++kills;
      const std::size_t placed = files_placed();
      if (run.stage_at_kill == 3 && placed > 0 && placed < files.size()) ++placing_kills;
      kill_points.insert({chunks_in_place(f.dir, build.manifest).size(), placed});
    }
    // However it was left, one more run completes the install.
    const HelperRun last = run_once(-1);
    ASSERT_EQ(last.exit_code, 0);
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_EQ(game_files(f.dir), files);
    ASSERT_EQ(entries(f.dir / ".velmarix"), std::vector<std::string>{"installed.json"});
  }
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("kills: %zu in %zu rounds, %zu distinct points, %zu while placing; placing %.1f ms\n", kills, rounds,
              kill_points.size(), placing_kills, ms(placing.whole()));
  EXPECT_GE(kill_points.size(), 20u) << kills << " kills";
  EXPECT_GE(placing_kills, 1u) << "no kill landed while files were being placed (" << kills << " kills)";
}

}  // namespace
}  // namespace velmarix::install
