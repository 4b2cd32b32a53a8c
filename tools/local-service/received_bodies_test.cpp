// The rooms for request bodies, on the service program itself: a service
// killed while bodies arrive leaves their halves behind, and its next start
// removes them, whatever kind of body they were; a second service over the
// folder of a running one is refused and leaves them to it; a body whose
// place is on another file system than the data folder is placed there.
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "local-service/seed.hpp"
#include "local-service/service.hpp"
#include "local-service/testing/raw_http.hpp"
#include "local-service/testing/scanned_folder.hpp"
#include "local-service/testing/service_fixture.hpp"
#include "local-service/testing/service_program.hpp"
#include "service/api_client.hpp"
#include "service/endpoints.hpp"
#include "service/remote.hpp"
#include "platform/fs.hpp"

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

// The seeded creator signed in to the program: the access token and a
// client that sends it; no client (and the test failed) when refused.
struct Creator {
  std::string token;
  service::ApiClientPtr api;
};
Creator sign_in_creator(const ServiceProgram& svc) {
  Creator creator{svc.access_token(kCreatorEmail), nullptr};
  if (creator.token.empty()) return creator;
  auto api = service::new_api_client(svc.api_base(), "velmarix-client/test",
                                     service::Credentials{service::Credentials::Token{creator.token}}, {});
  if (api) {
    creator.api = *api;
  } else {
    ADD_FAILURE() << "no client of " << svc.api_base();
  }
  return creator;
}

TEST(ReceivedBodiesTest, bodies_cut_short_by_a_kill_leave_no_file_after_a_restart) {
  ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
  ASSERT_TRUE(svc.started());
  const auto [token, api] = sign_in_creator(svc);
  ASSERT_TRUE(api);
  const service::ApiClient& creator = *api;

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
  for (int i = 0; i < 12000 && temporaries(svc.data_dir()).size() < std::size(cases); ++i) {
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
  const pid_t pid = testing::spawn_service(VELMARIX_LOCAL_SERVICE_EXE, data, out, err);
  StartOutcome outcome;
  if (pid < 0) {
    ADD_FAILURE() << "cannot start " << VELMARIX_LOCAL_SERVICE_EXE;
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
  const service::ApiClientPtr api = sign_in_creator(svc).api;
  ASSERT_TRUE(api);
  const service::ApiClient& creator = *api;
  const std::string game = testing::draft_game(creator);
  // Sent a little at a time, above the pace the service asks of a body,
  // for as long as the second start takes, and then the rest at once.
  constexpr std::size_t kClip = 64 * kMiB;
  auto clip = service::request_json(creator, "POST", "/v1/workshop/games/" + game + "/media/upload-url",
                                    nlohmann::json{{"kind", "clip"}, {"content_type", "video/mp4"}, {"size", kClip}});
  ASSERT_TRUE(clip) << describe(clip.error());
  const std::string path = (*clip)["url"].get<std::string>().substr(svc.api_base().size());
  const int fd = testing::connect_loopback(testing::port_of(svc.api_base()), 120s);
  std::atomic<bool> second_over = false;
  std::thread sender([&] {
    testing::send_text(fd, "PUT " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: video/mp4\r\n" +
                               "Content-Length: " + std::to_string(kClip) + "\r\n\r\n");
    const std::string piece(16 << 10, 'c');
    std::size_t sent = 0;
    // A piece each 40 ms from the start, whatever the sending thread was kept
    // from: behind, it catches up instead of falling below the pace.
    const auto begun = std::chrono::steady_clock::now();
    for (int n = 0; !second_over && sent + piece.size() < kClip; sent += piece.size(), ++n) {
      std::this_thread::sleep_until(begun + n * 40ms);
      testing::send_text(fd, piece);
    }
    const std::string more(kMiB, 'c');
    for (; sent + more.size() <= kClip; sent += more.size()) testing::send_text(fd, more);
    testing::send_text(fd, std::string(kClip - sent, 'c'));
  });
  for (int i = 0; i < 12000 && temporaries(svc.data_dir()).empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(temporaries(svc.data_dir()).size(), 1u);

  // Both its ports are free: only the folder is taken.
  const StartOutcome second = start_beside(svc.data_dir(), svc.data_dir().parent_path());
  EXPECT_FALSE(second.started);
  EXPECT_NE(second.code, 0);
  EXPECT_NE(second.errors.find("the data folder " + svc.data_dir().string() + " is in use by another local service"),
            std::string::npos)
      << second.errors;
  EXPECT_EQ(temporaries(svc.data_dir()).size(), 1u) << joined(temporaries(svc.data_dir()));
  second_over = true;
  sender.join();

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

// A folder named through a link is the folder itself: with service.lock
// removed, the folder's own lock keeps a second service out whichever name
// each of the two was given.
TEST(ReceivedBodiesTest, a_second_service_is_refused_whether_either_names_the_folder_through_a_link) {
  platform::testing::TempDir dir;
  const auto data = dir.path() / "data";
  const auto link = dir.path() / "link";
  std::filesystem::create_directory(data);
  std::filesystem::create_directory_symlink(data, link);
  for (const auto& [first, second] : {std::pair{link, data}, std::pair{data, link}, std::pair{link, link}}) {
    SCOPED_TRACE(first.filename().string() + " then " + second.filename().string());
    const std::string out = (dir.path() / "first-out.txt").string();
    const pid_t pid = testing::spawn_service(VELMARIX_LOCAL_SERVICE_EXE, first, out);
    ASSERT_GT(pid, 0);
    for (auto until = std::chrono::steady_clock::now() + 120s;
         read_file(out).find("API on ") == std::string::npos && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(20ms);
    }
    const bool listening = read_file(out).find("API on ") != std::string::npos;
    const bool removed = std::filesystem::remove(data / "service.lock");
    const StartOutcome outcome = listening && removed ? start_beside(second, dir.path()) : StartOutcome{};
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(listening) << read_file(out);
    ASSERT_TRUE(removed);
    EXPECT_FALSE(outcome.started);
    EXPECT_NE(outcome.errors.find("is in use by another local service"), std::string::npos) << outcome.errors;
  }
}

TEST(ReceivedBodiesTest, a_second_service_is_refused_though_the_first_ones_lock_file_was_removed) {
  ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
  ASSERT_TRUE(svc.started());
  ASSERT_TRUE(std::filesystem::remove(svc.data_dir() / "service.lock"));
  const StartOutcome second = start_beside(svc.data_dir(), svc.data_dir().parent_path());
  EXPECT_FALSE(second.started);
  EXPECT_NE(second.errors.find("the data folder " + svc.data_dir().string() + " is in use by another local service"),
            std::string::npos)
      << second.errors;
  auto meta = svc.client().Get("/v1/meta");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->status, 200);
}

// A folder on another file system than `beside`'s: in /dev/shm (a tmpfs on
// most machines), else on a tmpfs mounted for the test where one may be
// mounted (as root); an empty path where neither can be had.
class OtherFileSystem {
 public:
  explicit OtherFileSystem(const std::filesystem::path& beside) {
    const auto here = platform::volume_id(beside);
    if (!here) return;
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    if (platform::volume_id(shm) != here && ::access(shm.c_str(), W_OK) == 0) {
      path_ = shm / ("velmarix-test-" + base::new_uuid_v4());
      if (std::filesystem::create_directory(path_, ec)) return;
    }
    path_.clear();
    const auto point = beside / "other-file-system";
    std::filesystem::create_directory(point, ec);
    if (::geteuid() == 0 && ::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=64m") == 0) {
      mounted_ = point;
      path_ = point;
    }
  }
  ~OtherFileSystem() {
    std::error_code ec;
    if (!mounted_.empty()) {
      ::umount2(mounted_.c_str(), MNT_DETACH);
    } else if (!path_.empty()) {
      std::filesystem::remove_all(path_, ec);
    }
  }
  OtherFileSystem(const OtherFileSystem&) = delete;
  OtherFileSystem& operator=(const OtherFileSystem&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path mounted_;
};

// With media/ and chunks/ of the fixture's data folder moved to
// `elsewhere` and reached through `attach` (a link, a mount) in their
// place: clips and chunks are placed there, and no body is left half
// received, neither one a killed service left in the room there nor one
// of the uploads.
void expect_bodies_placed_elsewhere(
    testing::ServiceFixture& f, const std::filesystem::path& elsewhere,
    const std::function<void(const std::filesystem::path& folder, const std::filesystem::path& at)>& attach) {
  f.stop();
  const auto data = f.root() / "data";
  std::filesystem::create_directories(elsewhere);
  for (const char* name : {"media", "chunks"}) {
    std::filesystem::create_directories(data / name);
    std::filesystem::copy(data / name, elsewhere / name, std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(data / name);
    attach(elsewhere / name, data / name);
    std::filesystem::create_directories(elsewhere / name / ".incoming");
    std::ofstream(elsewhere / name / ".incoming" / "left.0123456789abcdef.tmp") << "half";
  }
  f.restart();
  auto creator = f.signed_in(kCreatorEmail);

  const std::string game = testing::draft_game(*creator);
  const std::string clip(300'000, 'v');
  auto upload =
      service::request_json(*creator, "POST", "/v1/workshop/games/" + game + "/media/upload-url",
                            nlohmann::json{{"kind", "clip"}, {"content_type", "video/webm"}, {"size", clip.size()}});
  ASSERT_TRUE(upload) << describe(upload.error());
  const std::string media_id = (*upload)["media_id"];
  auto put =
      f.raw_api().Put((*upload)["url"].get<std::string>().substr(f.service().api_base().size()), clip, "video/webm");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200) << put->body;
  auto done = service::request_json(*creator, "POST", "/v1/workshop/games/" + game + "/media/" + media_id + "/complete",
                                    nlohmann::json::object());
  EXPECT_TRUE(done) << describe(done.error());
  EXPECT_TRUE(read_file(elsewhere / "media" / media_id) == clip) << "the clip placed differs from the one sent";

  auto build = testing::scan_folder(f.root() / "folder", testing::seeded_game_id(f, "hollow-signal"));
  service::RemoteSink sink(*creator, "beta", "2026-01", {"launcher", "0.1.0", "linux"});
  auto missing = sink.declare(build.manifest_json);
  ASSERT_TRUE(missing && !missing->empty());
  for (const auto& hash : *missing) {
    EXPECT_TRUE(sink.upload(hash, testing::stored_chunk(build, hash)));
    EXPECT_TRUE(std::filesystem::is_regular_file(elsewhere / "chunks" / hash.substr(0, 2) / hash)) << hash;
  }
  EXPECT_TRUE(sink.finalize());

  EXPECT_EQ(temporaries(data), std::vector<std::string>()) << joined(temporaries(data));
  EXPECT_EQ(temporaries(elsewhere), std::vector<std::string>()) << joined(temporaries(elsewhere));
}

TEST(ReceivedBodiesTest, clips_and_chunks_are_placed_where_their_folders_link_to_another_file_system) {
  testing::ServiceFixture f;
  const OtherFileSystem other(f.root());
  if (other.path().empty()) {
    GTEST_SKIP() << "no second file system: /dev/shm is missing or on the temporary folder's, and no tmpfs may be "
                    "mounted here";
  }
  expect_bodies_placed_elsewhere(f, other.path(),
                                 [](const std::filesystem::path& folder, const std::filesystem::path& at) {
    std::filesystem::create_directory_symlink(folder, at);
  });
}

// A second mount of the data folder's own file system (a bind mount, as a
// container's volume is) shares its device, and a rename into it fails all
// the same.
TEST(ReceivedBodiesTest, clips_and_chunks_are_placed_where_their_folders_are_another_mount_of_the_same_file_system) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may bind-mount a folder";
  testing::ServiceFixture f;
  std::vector<std::filesystem::path> mounts;
  expect_bodies_placed_elsewhere(f, f.root() / "bound",
                                 [&mounts](const std::filesystem::path& folder, const std::filesystem::path& at) {
    std::filesystem::create_directory(at);
    ASSERT_EQ(::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr), 0) << at << ": " << std::strerror(errno);
    mounts.push_back(at);
  });
  f.stop();
  for (const auto& at : mounts) ::umount2(at.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace velmarix::local_service
