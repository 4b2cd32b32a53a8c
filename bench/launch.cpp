// Game launch: time from Manager::play to the first instruction of the game
// (a tiny program that writes the monotonic time its main() began), beside a
// bare posix_spawn of the same installed program, alternating the two.
// Goal: play <= 2x the bare start + 5 ms (medians).
// Usage: bench_launch [rounds] (default 30).

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "content/testing/test_build.hpp"
#include "downloads/testing/manager_fixture.hpp"

// Measures how long a game takes to reach its first instruction when started through
// Manager::play, compared with a bare posix_spawn of the same installed file. main builds a
// one-file test game whose launch arguments name a stamp file, installs it through the fixture,
// then runs both start paths in turn each round. Each path is timed from a steady-clock reading
// taken just before the start call to the time the game writes into the stamp, so the game must
// stamp the same monotonic clock. The medians and 90th percentiles of both series are printed,
// along with the ratio against the goal.
extern char** environ;

namespace {

using velmarix::downloads::InstallState;
using velmarix::downloads::Manager;
using velmarix::downloads::testing::kBuild1;
using velmarix::downloads::testing::kGame;
using velmarix::downloads::testing::ManagerFixture;
namespace fs = std::filesystem;
namespace ct = velmarix::content::testing;

// Returns nanoseconds on the steady clock, so the result can be subtracted from the game's stamp.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits for the game's note and returns the time it holds, or -1.
std::int64_t wait_stamp(const fs::path& stamp) {
  // Makes 10000 polls at 200 µs each, giving up after about two seconds. The note counts only once
  // it ends in a newline, so a half-written number is never parsed.
  for (int i = 0; i < 10000; ++i) {
    const std::string text = ct::read_all(stamp);
    if (text != "<missing>" && !text.empty() && text.back() == '\n') return std::stoll(text);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // With an even count this takes the upper middle value: 30 samples give index 15.
  return v[v.size() / 2];
}
double p90(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // With 30 samples, 30*9/10 = 27; the min keeps the index inside the vector for very short
  // series.
  return v[std::min(v.size() - 1, v.size() * 9 / 10)];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  ManagerFixture f;
  const fs::path stamp = f.tmp.path() / "stamp";

  ct::TestBuild b(f.store, std::string(kBuild1));
  b.game(std::string(kGame)).version("1.0.0");
  b.file("bin/game", ct::read_all(FIRST_INSTRUCTION_GAME));
  auto built = b.finish();
  // Makes every file executable so the installed bin/game can be run.
  for (auto& file : built.manifest.files) file.mode = velmarix::content::FileMode::Exec;
  built.manifest.launch = velmarix::content::Launch{"bin/game", {stamp.native()}, "."};
  // Re-serializes the edited manifest into the envelope, so the published build carries the exec
  // modes and launch line.
  built.envelope.manifest = velmarix::content::manifest_to_json(built.manifest).value();
  f.backend->publish(kGame, "stable", built);
  f.start();
  if (!f.manager->install(ManagerFixture::game(), "stable") ||
      !f.wait_for_state<InstallState::Installed>(ManagerFixture::key())) {
    std::fprintf(stderr, "the fixture game did not install\n");
    return 1;
  }
  // The bare spawn runs the installed copy, so both paths start the same file.
  const fs::path exe = f.manager->entry(ManagerFixture::key())->dir / "bin/game";

  std::vector<double> play_ms, spawn_ms;
  bool ok = true;
  for (int i = 0; i < rounds && ok; ++i) {
    // Removes the stamp first so that wait_stamp cannot return the previous start's time.
    fs::remove(stamp);
    std::int64_t start = now_ns();
    if (!Manager::play(f.manager, kGame, "stable")) ok = false;
    std::int64_t first = wait_stamp(stamp);
    if (first < 0) ok = false;
    play_ms.push_back(static_cast<double>(first - start) / 1e6);
    // The next round starts once the monitor has given the entry back.
    if (!f.ui->wait_until([&] { return f.manager->running().load() == 0; })) ok = false;

    fs::remove(stamp);
    std::string exe_text = exe.native(), stamp_text = stamp.native();
    // posix_spawn takes non-const char*, so the paths are copied into local strings and passed by
    // data().
    char* args[] = {exe_text.data(), stamp_text.data(), nullptr};
    pid_t pid = 0;
    start = now_ns();
    if (posix_spawn(&pid, exe_text.c_str(), nullptr, nullptr, args, environ) != 0) ok = false;
    first = wait_stamp(stamp);
    if (first < 0) ok = false;
    spawn_ms.push_back(static_cast<double>(first - start) / 1e6);
    int status = 0;
    // Reaps the child before the next round starts.
    waitpid(pid, &status, 0);
  }
  if (!ok) {
    std::fprintf(stderr, "a round failed\n");
    return 1;
  }
  const double play = median(play_ms), bare = median(spawn_ms);
  std::printf("%-26s %10s %10s\n", "start to first instruction", "median", "p90");
  std::printf("%-26s %8.3fms %8.3fms\n", "Manager::play", play, p90(play_ms));
  std::printf("%-26s %8.3fms %8.3fms\n", "posix_spawn", bare, p90(spawn_ms));
  // For example, a bare median of 2 ms gives a budget of 9 ms, so a play median of 6.3 ms prints
  // 0.70.
  std::printf("play / (2x bare + 5 ms) = %.2f (goal <= 1.00), play / bare = %.2fx, rounds %d\n", play / (2 * bare + 5),
              play / bare, rounds);
  return 0;
}
