// A process that runs one install, for tests that kill it at a chosen moment:
//   velmarix_install_helper GAME_DIR CHUNK_FOLDER MANIFEST_FILE FETCH_LOG DELAY_US WORKERS
// It writes "stage N\n" to its standard output as each stage starts, appends
// every hash it fetched to FETCH_LOG (one line per fetch, written in one call
// so a kill never leaves half a line), and exits 0 when the install completed.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "install/install.hpp"
#include "content/testing/faulty_chunk_source.hpp"
#include "content/testing/folder_chunk_source.hpp"
#include "content/testing/test_build.hpp"

namespace {

void write_line(int fd, const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmarix;
  using namespace velmarix::install;
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s GAME_DIR CHUNK_FOLDER MANIFEST_FILE FETCH_LOG DELAY_US WORKERS\n", argv[0]);
    return 2;
  }
  const auto build = content::testing::verified_from_text(content::testing::read_all(argv[3]));
  const int log = ::open(argv[4], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) return 3;

  content::testing::FolderChunkSource folder(argv[2]);
  content::testing::FaultyChunkSource source(folder);
  source.set_delay(std::chrono::microseconds(std::atoi(argv[5])));
  source.on_fetched([log](std::string_view hash) { write_line(log, std::string(hash)); });

  std::atomic<int> stage{-1};
  InstallOptions options;
  options.channel = "stable";
  options.workers = static_cast<std::size_t>(std::atoi(argv[6]));
  options.progress = [&](const InstallProgress& p) {
    const int s = static_cast<int>(p.stage);
    int seen = stage.load();
    while (seen < s) {
      if (stage.compare_exchange_weak(seen, s)) {
        write_line(STDOUT_FILENO, "stage " + std::to_string(s));
        break;
      }
    }
  };
  auto report = install_build(argv[1], build, source, options);
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().message().c_str());
    return 1;
  }
  write_line(STDOUT_FILENO, "done");
  return 0;
}
