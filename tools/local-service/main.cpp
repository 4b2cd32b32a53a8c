// velmarix-local-service: runs the local development stack until it is
// interrupted (Ctrl+C or SIGTERM); `velmarix-local-service review ...` is
// the staff's decision on builds waiting for a review.
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

#include "local-service/build_reviews.hpp"
#include "local-service/options.hpp"
#include "local-service/service.hpp"
#include "platform/environment.hpp"

namespace {

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop.store(true); }

// Every connection, idle or not, holds an open file. At the usual desktop
// soft limit of 1,024, a thousand idle connections fill the table, and then
// nothing opens: no new connection, no media file, no database. The hard
// limit is the bound the system really sets.
void raise_open_file_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &files) != 0) {
    std::cerr << "velmarix-local-service: cannot raise the limit of open files to " << files.rlim_max << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmarix::local_service;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "review") {
    return run_review_command(std::vector<std::string>(args.begin() + 1, args.end()),
                              velmarix::platform::process_environment(), std::cout, std::cerr);
  }
  auto options = parse_options(args, velmarix::platform::process_environment());
  if (!options) {
    std::cerr << "velmarix-local-service: " << options.error() << "\n";
    return 2;
  }
  if (options->help) {
    std::cout << help_text();
    return 0;
  }
  // Blocks of 128 KiB and more (request bodies, answers, the arrays of a
  // large JSON value) come from the system and go back to it when freed.
  // glibc would otherwise raise this threshold to the size of the first such
  // block freed, and keep later ones in its heaps, resident, after the
  // request that took them.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  raise_open_file_limit();
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::cout << "velmarix-local-service: starting with data in " << options->data_dir.string() << std::endl;
  auto service = LocalService::start(*options);
  if (!service) {
    std::cerr << "velmarix-local-service: " << service.error() << "\n";
    return 1;
  }
  if ((*service)->seeded()) std::cout << "velmarix-local-service: seeded a fresh data folder" << std::endl;
  std::cout << "velmarix-local-service: API on " << (*service)->api_base() << ", web on " << (*service)->web_base()
            << std::endl;
  while (!g_stop.load() && (*service)->serving()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!g_stop.load()) {
    std::cerr << "velmarix-local-service: a host stopped serving (see above); ending" << std::endl;
    return 1;
  }
  std::cout << "velmarix-local-service: stopping" << std::endl;
  return 0;
}
