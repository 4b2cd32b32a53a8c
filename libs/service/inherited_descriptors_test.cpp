// The programs the client starts (a game, the desktop's handler that opens
// the browser) get none of the client's descriptors: not its connections,
// files, instance lock or sign-in listener, and not even one a library left
// inheritable.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "platform/browser.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/single_instance.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/http_client.hpp"
#include "service/sign_in.hpp"
#include "service/testing/fake_service.hpp"

namespace velmarix::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int port_of(const sockaddr_storage& s) {
  if (s.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(s).sin_port);
  if (s.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(s).sin6_port);
  return -1;
}

// Every open descriptor of this process from 3 up, with what it refers to.
std::map<int, std::string> open_descriptors() {
  std::map<int, std::string> out;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    std::error_code ec;
    const fs::path target = fs::read_symlink(entry.path(), ec);
    if (fd > 2 && !ec) out[fd] = target.string();
  }
  return out;
}

std::string read_when_there(const fs::path& path) {
  for (auto until = std::chrono::steady_clock::now() + 120s;
       !fs::exists(path) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  std::ifstream in(path);
  if (!in) return "<no report>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts `xdg-open` (the report program under that name) first on PATH.
class ReportingDefaultHandler {
 public:
  explicit ReportingDefaultHandler(const fs::path& folder) {
    fs::create_directories(folder);
    fs::create_symlink(VELMARIX_DESCRIPTOR_REPORT, folder / "xdg-open");
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", (folder.string() + ":" + old_path_).c_str(), 1);
  }
  ~ReportingDefaultHandler() { ::setenv("PATH", old_path_.c_str(), 1); }

 private:
  std::string old_path_;
};

TEST(InheritedDescriptors, programs_the_client_starts_get_none_of_its_descriptors) {
  platform::testing::TempDir dir;

  // The client at work: a kept-alive connection to the service, an open
  // file, the single-instance lock and socket, a sign-in waiting for the
  // browser.
  testing::FakeService service;
  service.set("GET", "/v1/ping", testing::FakeAnswer::json(200, "{}"));
  auto http = HttpClient::create("velmarix-client/test", {});
  ASSERT_TRUE(http);
  const std::string url = service.base_url() + "/v1/ping";
  HttpRequest ping;
  ping.method = "GET";
  ping.url = url;
  ping.body_limit = 1024;
  auto answer = (*http)->send(ping);
  ASSERT_TRUE(answer) << answer.error().text;
  const fs::path file_path = dir.path() / "staging.bin";
  auto file = platform::File::create_write(file_path);
  ASSERT_TRUE(file);
  auto claim = platform::claim_single_instance(dir.path() / "run", "velmarix", {}, [](platform::InstanceRequest) {});
  ASSERT_TRUE(claim);
  auto* instance = std::get_if<std::unique_ptr<platform::InstanceLock>>(&*claim);
  ASSERT_TRUE(instance && *instance);
  auto sign_in = start_sign_in("http://web", "id", "launcher");
  ASSERT_TRUE(sign_in);

  // Each of those descriptors is close-on-exec in the client itself, which
  // is what keeps it from a program that replaces the client (a restart
  // into an update).
  std::set<std::string> seen;
  for (const auto& [fd, target] : open_descriptors()) {
    std::string what;
    if (target == file_path.string()) {
      what = "file";
    } else if (target.starts_with((dir.path() / "run").string())) {
      what = "instance lock";
    } else if (target.starts_with("socket:")) {
      sockaddr_storage local{}, peer{};
      socklen_t ll = sizeof local, pl = sizeof peer;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
      const bool connected = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) == 0;
      if (local.ss_family == AF_UNIX &&
          reinterpret_cast<const sockaddr_un&>(local).sun_path == (*instance)->socket_path().string()) {
        what = "instance socket";
      } else if (connected && port_of(peer) == service.port()) {
        what = "service connection";
      } else if (!connected && port_of(local) == sign_in->port) {
        what = "sign-in listener";
      }
    }
    if (what.empty()) continue;
    seen.insert(what);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << what << " (" << fd << ") is inherited by programs";
  }
  EXPECT_EQ(seen, (std::set<std::string>{"file", "instance lock", "instance socket", "service connection",
                                         "sign-in listener"}));

  // A descriptor some library opened without close-on-exec.
  int careless[2];
  ASSERT_EQ(::pipe(careless), 0);

  ReportingDefaultHandler handler(dir.path() / "bin");
  struct Start {
    const char* program;
    std::function<bool(const fs::path& report)> start;
  };
  const Start starts[] =
      {
          {"a game",
           [&](const fs::path& report) {
    auto p = platform::spawn_process(VELMARIX_DESCRIPTOR_REPORT, {report.string()}, dir.path());
    return p.has_value();
           }},
          {"the desktop's default handler (the browser)",
           [&](const fs::path& report) { return platform::open_with_default_handler(report.string()).has_value(); }},
  };
  int n = 0;
  for (const auto& s : starts) {
    const fs::path report = dir.path() / ("report-" + std::to_string(n++) + ".txt");
    ASSERT_TRUE(s.start(report)) << s.program;
    EXPECT_EQ(read_when_there(report), "") << s.program << " was handed these descriptors";
  }
  ::close(careless[0]);
  ::close(careless[1]);
}

}  // namespace
}  // namespace velmarix::service
