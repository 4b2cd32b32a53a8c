// The room for request bodies, on the service program itself: a service
// killed while bodies arrive leaves their halves behind, and its next start
// removes them, whatever kind of body they were; a second service over the
// folder of a running one is refused and leaves them to it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local-service/seed.hpp"
#include "local-service/service.hpp"
#include "local-service/testing/raw_http.hpp"
#include "local-service/testing/scanned_folder.hpp"
#include "local-service/testing/service_fixture.hpp"
#include "local-service/testing/service_program.hpp"
#include "service/api_client.hpp"
#include "service/endpoints.hpp"
#include "service/remote.hpp"

namespace velmarix::local_service {
namespace {

using namespace std::chrono_literals;
using testing::describe;
using testing::ServiceProgram;

constexpr std::size_t kMiB = 1u << 20;

// Every temporary file in the data folder, wherever it is.
std::vector<std::string> temporaries(const std::filesystem::path& data) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(data, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".tmp") found.push_back(std::filesystem::relative(it->path(), data).string());
  }
  return found;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += name + "\n";
  return out;
}

TEST(ReceivedBodiesTest, bodies_cut_short_by_a_kill_leave_no_file_after_a_restart) {
  ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
  ASSERT_TRUE(svc.started());
  const std::string token = svc.access_token(kCreatorEmail);
  ASSERT_FALSE(token.empty());
  auto api = service::new_api_client(svc.api_base(), "velmarix-client/test",
                                     service::Credentials{service::Credentials::Token{token}}, {});
  ASSERT_TRUE(api);
  const service::ApiClient& creator = **api;

  // A clip for a draft game of the creator's studio.
  constexpr std::size_t kClip = 8 * kMiB;
  auto clip =
      service::request_json(creator, "POST", "/v1/workshop/games/" + testing::draft_game(creator) + "/media/upload-url",
                            nlohmann::json{{"kind", "clip"}, {"content_type", "video/mp4"}, {"size", kClip}});
  ASSERT_TRUE(clip) << testing::describe(clip.error());
  const std::string clip_path = (*clip)["url"].get<std::string>().substr(svc.api_base().size());

  // A chunk of a declared build of a seeded game.
  auto game = service::get_publish_game(creator, "hollow-signal");
  ASSERT_TRUE(game) << testing::describe(game.error());
  auto build = testing::scan_folder(svc.data_dir().parent_path() / "folder", game->id);
  service::RemoteSink sink(creator, "beta", "2026-01", {"launcher", "0.1.0", "linux"});
  auto missing = sink.declare(build.manifest_json);
  ASSERT_TRUE(missing && !missing->empty());
  const std::string hash = missing->front();
  auto urls = service::upload_urls(creator, sink.declared_build().value(), std::vector<std::string>{hash});
  ASSERT_TRUE(urls) << testing::describe(urls.error());
  std::size_t stored_size = 0;
  for (const auto& chunk : build.manifest.chunks) {
    if (chunk.hash == hash) stored_size = chunk.stored_size;
  }
  ASSERT_GT(stored_size, 2u);

  struct Case {
    std::string name;
    std::string head;  // up to the Content-Length field
    std::size_t length;
  };
  const std::string host = " HTTP/1.1\r\nHost: x\r\n";
  const Case cases[] = {
      {"a clip", "PUT " + clip_path + host + "Content-Type: video/mp4\r\n", kClip},
      {"a chunk", "PUT " + urls->urls.at(hash).substr(svc.api_base().size()) + host, stored_size},
      {"a declaration",
       "POST /v1/games/" + game->id + "/builds" + host + "Authorization: Bearer " + token +
           "\r\nContent-Type: application/json\r\n",
       kMiB},
  };
  // Half of each body, and the rest never: the service is killed first.
  std::vector<int> connections;
  for (const auto& c : cases) {
    connections.push_back(testing::connect_loopback(testing::port_of(svc.api_base())));
    testing::send_text(connections.back(), c.head + "Content-Length: " + std::to_string(c.length) + "\r\n\r\n" +
                                               std::string(c.length / 2, 'b'));
  }
  for (int i = 0; i < 3000 && temporaries(svc.data_dir()).size() < std::size(cases); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(temporaries(svc.data_dir()).size(), std::size(cases)) << joined(temporaries(svc.data_dir()));

  // A second start over the folder, refused the running service's port,
  // takes none of the bodies that service is receiving.
  ServiceOptions second;
  second.data_dir = svc.data_dir();
  second.api_port = static_cast<std::uint16_t>(testing::port_of(svc.api_base()));
  second.web_port = 0;
  EXPECT_FALSE(LocalService::start(second));
  EXPECT_EQ(temporaries(svc.data_dir()).size(), std::size(cases)) << joined(temporaries(svc.data_dir()));

  svc.kill_and_restart();
  ASSERT_TRUE(svc.started());
  EXPECT_EQ(temporaries(svc.data_dir()), std::vector<std::string>()) << joined(temporaries(svc.data_dir()));
  for (int fd : connections) ::close(fd);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// How a start of the service program over `data`, on ports of its own,
// ended: its exit code and what it wrote on standard error; `started` when
// it went on to listen instead (it is stopped then).
struct StartOutcome {
  bool started = false;
  int code = -1;
  std::string errors;
};
StartOutcome start_beside(const std::filesystem::path& data, const std::filesystem::path& logs) {
  const std::string out = (logs / "second-out.txt").string();
  const std::string err = (logs / "second-err.txt").string();
  std::vector<std::string> args = {
      VELMARIX_LOCAL_SERVICE_EXE, "--data-dir", data.string(), "--api-port", "0", "--web-port", "0"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  StartOutcome outcome;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return outcome;
  }
  for (auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      outcome.errors = read_file(err);
      return outcome;
    }
    if (read_file(out).find("API on ") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  outcome.started = true;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return outcome;
}

TEST(ReceivedBodiesTest, a_second_service_on_the_folder_is_refused_and_the_first_completes_its_upload) {
  ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
  ASSERT_TRUE(svc.started());
  const std::string token = svc.access_token(kCreatorEmail);
  ASSERT_FALSE(token.empty());
  auto api = service::new_api_client(svc.api_base(), "velmarix-client/test",
                                     service::Credentials{service::Credentials::Token{token}}, {});
  ASSERT_TRUE(api);
  const service::ApiClient& creator = **api;
  const std::string game = testing::draft_game(creator);
  const std::string body(kMiB, 'c');
  auto clip = service::request_json(creator, "POST", "/v1/workshop/games/" + game + "/media/upload-url",
                                    nlohmann::json{{"kind", "clip"}, {"content_type", "video/mp4"}, {"size", kMiB}});
  ASSERT_TRUE(clip) << describe(clip.error());
  const std::string path = (*clip)["url"].get<std::string>().substr(svc.api_base().size());

  // Half of the clip, and the rest only once the second start is over.
  const int fd = testing::connect_loopback(testing::port_of(svc.api_base()), 120s);
  testing::send_text(fd, "PUT " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: video/mp4\r\n" +
                             "Content-Length: " + std::to_string(kMiB) + "\r\n\r\n" + body.substr(0, kMiB / 2));
  for (int i = 0; i < 3000 && temporaries(svc.data_dir()).empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(temporaries(svc.data_dir()).size(), 1u);

  // Both its ports are free: only the folder is taken.
  const StartOutcome second = start_beside(svc.data_dir(), svc.data_dir().parent_path());
  EXPECT_FALSE(second.started);
  EXPECT_NE(second.code, 0);
  EXPECT_NE(second.errors.find("the data folder " + svc.data_dir().string() + " is in use by another local service"),
            std::string::npos)
      << second.errors;
  EXPECT_EQ(temporaries(svc.data_dir()).size(), 1u) << joined(temporaries(svc.data_dir()));

  testing::send_text(fd, body.substr(kMiB / 2));
  const testing::Received answer = testing::receive_until_closed(fd);
  ::close(fd);
  EXPECT_TRUE(answer.text.starts_with("HTTP/1.1 200")) << answer.text.substr(0, 300);
  auto done = service::request_json(creator, "POST",
                                    "/v1/workshop/games/" + game + "/media/" + (*clip)["media_id"].get<std::string>() +
                                        "/complete",
                                    nlohmann::json::object());
  ASSERT_TRUE(done) << describe(done.error());
  EXPECT_EQ((*done)["kind"], "clip");
}

}  // namespace
}  // namespace velmarix::local_service
