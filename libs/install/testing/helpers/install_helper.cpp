// A process that runs one install, for tests that kill it at a chosen moment:
//   velmarix_install_helper GAME_DIR CHUNK_FOLDER MANIFEST_FILE FETCH_LOG DELAY_US WORKERS [PAUSE_AT]
// It writes "stage N T\n" to its standard output as each stage starts, T being
// the steady clock's reading in nanoseconds (the same clock in every process
// of this machine, so the test learns how long each stage took), appends
// every hash it fetched to FETCH_LOG (one line per fetch, written in one call
// so a kill never leaves half a line), and exits 0 when the install completed.
// PAUSE_AT stops the process with SIGSTOP at one point, so that the test times
// its kill from that point however late it reads the line announcing it:
//   N        right after announcing stage N;
//   fetch:K  right after logging its K-th fetch, announced as "fetch K T\n".
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "install/install.hpp"
#include "content/testing/faulty_chunk_source.hpp"
#include "content/testing/folder_chunk_source.hpp"
#include "content/testing/test_build.hpp"

namespace {

std::string now_ns() {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void write_line(int fd, const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmarix;
  using namespace velmarix::install;
  if (argc != 7 && argc != 8) {
    std::fprintf(stderr, "usage: %s GAME_DIR CHUNK_FOLDER MANIFEST_FILE FETCH_LOG DELAY_US WORKERS [PAUSE_AT]\n",
                 argv[0]);
    return 2;
  }
  const auto build = content::testing::verified_from_text(content::testing::read_all(argv[3]));
  const int log = ::open(argv[4], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) return 3;

  content::testing::FolderChunkSource folder(argv[2]);
  content::testing::FaultyChunkSource source(folder);
  source.set_delay(std::chrono::microseconds(std::atoi(argv[5])));
  // A pause at a count of fetches lands at a chosen share of the transfer
  // however fast this machine is running it; one at a time would not.
  const std::string pause = argc == 8 ? argv[7] : "";
  const bool pause_at_fetch = pause.starts_with("fetch:");
  const int pause_at = pause.empty() ? -1 : std::atoi(pause.c_str() + (pause_at_fetch ? 6 : 0));
  std::atomic<int> fetched{0};
  source.on_fetched([&](std::string_view hash) {
    write_line(log, std::string(hash));
    const int count = fetched.fetch_add(1) + 1;
    if (pause_at_fetch && count == pause_at) {
      write_line(STDOUT_FILENO, "fetch " + std::to_string(count) + " " + now_ns());
      ::raise(SIGSTOP);
    }
  });

  std::atomic<int> stage{-1};
  InstallOptions options;
  options.channel = "stable";
  options.workers = static_cast<std::size_t>(std::atoi(argv[6]));
  options.progress = [&](const InstallProgress& p) {
    const int s = static_cast<int>(p.stage);
    int seen = stage.load();
    while (seen < s) {
      if (stage.compare_exchange_weak(seen, s)) {
        write_line(STDOUT_FILENO, "stage " + std::to_string(s) + " " + now_ns());
        if (!pause_at_fetch && s == pause_at) ::raise(SIGSTOP);
        break;
      }
    }
  };
  auto report = install_build(argv[1], build, source, options);
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().message().c_str());
    return 1;
  }
  write_line(STDOUT_FILENO, "done " + now_ns());
  return 0;
}
