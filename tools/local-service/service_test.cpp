// The program as a whole: its flags, its data folder across restarts, and
// the web host's files and pages.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <fstream>
#include <sstream>

#include "local-service/database.hpp"
#include "local-service/options.hpp"
#include "local-service/testing/raw_http.hpp"
#include "local-service/testing/service_fixture.hpp"
#include "local-service/testing/service_program.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::local_service {
namespace {

using testing::describe;
using testing::ServiceFixture;

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(OptionsTest, flags_and_environment) {
  // With no flags and only HOME set, every option takes its default, and the data folder is built
  // under HOME as .local/share/Velmarix/local-service.
  auto defaults = parse_options({}, env_of({{"HOME", "/home/u"}}));
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_EQ(defaults->data_dir, "/home/u/.local/share/Velmarix/local-service");
  EXPECT_EQ(defaults->api_port, 8787);
  EXPECT_EQ(defaults->web_port, 3000);
  EXPECT_FALSE(defaults->signing_key_file);

  EXPECT_EQ(defaults->staff_password, "velmarix-local-staff");
  EXPECT_EQ(defaults->creator_password, "velmarix-local-creator");

  // XDG_DATA_HOME wins over HOME for the data folder, so "/xdg" gives
  // "/xdg/Velmarix/local-service". The VELMARIX_LOCAL_* variables fill the key file and both
  // passwords.
  auto env = parse_options({}, env_of({{"HOME", "/home/u"},
                                       {"XDG_DATA_HOME", "/xdg"},
                                       {"VELMARIX_LOCAL_SIGNING_KEY_FILE", "/keys/k"},
                                       {"VELMARIX_LOCAL_STAFF_PASSWORD", "s3"},
                                       {"VELMARIX_LOCAL_CREATOR_PASSWORD", "c4"}}));
  ASSERT_TRUE(env);
  EXPECT_EQ(env->data_dir, "/xdg/Velmarix/local-service");
  EXPECT_EQ(env->signing_key_file, std::filesystem::path("/keys/k"));
  EXPECT_EQ(env->staff_password, "s3");
  EXPECT_EQ(env->creator_password, "c4");

  // Flags are accepted both as "--flag value" and as "--flag=value". An explicit --data-dir beats
  // VELMARIX_LOCAL_DATA_DIR, which is why "/ignored" must not appear in the result.
  auto flags = parse_options({"--data-dir", "/d", "--api-port=0", "--web-port", "3001", "--large-game-mib", "1024"},
                             env_of({{"VELMARIX_LOCAL_DATA_DIR", "/ignored"}}));
  ASSERT_TRUE(flags) << flags.error();
  EXPECT_EQ(flags->data_dir, "/d");
  EXPECT_EQ(flags->api_port, 0);
  EXPECT_EQ(flags->web_port, 3001);
  EXPECT_EQ(flags->large_game_mib, 1024u);

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--api-port", "70000"}, "--api-port takes a port number from 0 to 65535, not `70000`"},
      {{"--host", "0.0.0.0"}, "--host must be a loopback address (127.0.0.1, localhost or ::1)"},
      {{"--data-dir"}, "--data-dir needs a value"},
      {{"--frobnicate"}, "unknown option `--frobnicate` (see --help)"},
      {{"--token-ttl", "0"}, "--token-ttl takes a positive whole number, not `0`"},
  };
  for (const auto& c : cases) {
    // HOME is set here so that each failure comes from the bad flag itself rather than from the
    // missing data folder.
    auto r = parse_options(c.args, env_of({{"HOME", "/h"}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // With neither --data-dir nor HOME there is no folder to derive, and parsing fails before any
  // defaults apply.
  EXPECT_EQ(parse_options({}, env_of({})).error(), "no data folder: pass --data-dir or set HOME");
}

TEST(OptionsTest, help_explains_every_flag) {
  // Runs the built executable; the macro is a string literal that joins with " --help". pclose
  // must then report exit status 0, so asking for help counts as success.
  std::FILE* p = popen(VELMARIX_LOCAL_SERVICE_EXE " --help", "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
  EXPECT_EQ(pclose(p), 0);
  // Each flag name only has to appear somewhere in the help text, so one missing from it fails
  // with that flag named.
  for (const char* flag : {"--data-dir", "--host", "--api-port", "--web-port", "--signing-key-file", "--signing-key-id",
                           "--token-ttl", "--storage-url-ttl", "--large-game-mib", "--no-seed", "--log-requests"}) {
    EXPECT_NE(out.find(flag), std::string::npos) << flag;
  }
}

TEST(LocalServiceTest, a_restart_keeps_accounts_tokens_and_builds) {
  ServiceFixture f;
  EXPECT_TRUE(f.service().seeded());
  // The token store lives outside the service and is handed to both clients, so the client after
  // the restart signs in with the tokens the first one saved.
  auto store = std::make_shared<service::testing::MemoryTokenStore>();
  auto api = f.stored(store);
  ASSERT_TRUE(service::dev_login(*api, kAdminEmail, testing::kInstallId, "launcher"));
  const std::string game_id = testing::seeded_game_id(f, "copper-tides");
  auto before = service::get_channel_build(*api, game_id, "demo", "linux-x86_64");
  ASSERT_TRUE(before) << describe(before.error());

  // The restart reopens the same data folder. It must not seed again, and the account, the
  // channel's build and its chunk files must all still be there.
  f.restart();
  EXPECT_FALSE(f.service().seeded());
  auto again = f.stored(store);
  auto me = service::get_me(*again);
  ASSERT_TRUE(me) << describe(me.error());
  EXPECT_EQ(me->email, kAdminEmail);
  auto after = service::get_channel_build(*again, game_id, "demo", "linux-x86_64");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->build_id, before->build_id);
  auto envelope = service::get_build_manifest(*again, after->build_id);
  ASSERT_TRUE(envelope);
  // Takes the hash of the manifest's first chunk. Getting exactly one download address back for it
  // shows the build's stored chunks survived the restart.
  const std::vector<std::string> first = {content::parse_manifest(envelope->manifest)->chunks[0].hash};
  auto urls = service::download_urls(*again, after->build_id, first);
  ASSERT_TRUE(urls && urls->urls.size() == 1);
}

TEST(LocalServiceTest, a_second_service_on_the_same_port_says_why_it_cannot_start) {
  ServiceFixture f;
  ServiceOptions o;
  // The second service gets a folder of its own so the folder lock does not conflict; only the API
  // port clashes, and web_port 0 lets the system pick a free one.
  o.data_dir = f.root() / "other";
  o.api_port =
      static_cast<std::uint16_t>(std::stoi(f.service().api_base().substr(f.service().api_base().rfind(':') + 1)));
  o.web_port = 0;
  auto second = LocalService::start(o);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("is another local service running?"), std::string::npos);
}

TEST(LocalServiceTest, a_seeded_data_folder_on_a_read_only_mount_is_refused_with_that_reason) {
  // Both mounting and remounting need root, so the test skips rather than fails for other users.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  platform::testing::TempDir dir;
  const auto mount_point = dir.path() / "mount";
  std::filesystem::create_directory(mount_point);
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  // The guard detaches the mount even when an ASSERT returns early; MNT_DETACH lets it go while
  // files in it are still open.
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  ServiceOptions o;
  o.data_dir = mount_point / "data";
  o.api_port = 0;
  o.web_port = 0;
  {
    auto first = LocalService::start(o);
    ASSERT_TRUE(first) << first.error();
  }
  // Remounts in place as read-only. The folder is already seeded, so the second start must fail
  // because of the mount, with that reason in its error.
  ASSERT_EQ(::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  auto again = LocalService::start(o);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("read-only file system"), std::string::npos) << again.error();
}

TEST(LocalServiceTest, web_host_serves_the_update_manifest_and_nothing_outside_its_folder) {
  ServiceFixture f;
  auto web = f.raw_web();
  auto none = web.Get("/releases/client/stable/latest.json");
  ASSERT_TRUE(none);
  // Nothing published yet means no update, not a failed check.
  EXPECT_EQ(none->status, 204);
  EXPECT_TRUE(none->body.empty());

  // The web host serves files from the data folder's releases directory. outside.json is placed
  // just above that directory, so any escape from it would return its "{}" body.
  const auto releases = f.root() / "data" / "releases" / "client" / "stable";
  std::filesystem::create_directories(releases);
  std::ofstream(releases / "latest.json") << R"({"version":"0.2.0","url":"x","signature":"y"})";
  std::ofstream(f.root() / "data" / "outside.json") << "{}";
  auto manifest = web.Get("/releases/client/stable/latest.json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(manifest->body, R"({"version":"0.2.0","url":"x","signature":"y"})");
  // Starts at 16 bytes and grows 4 at a time until it reaches 5000 (16 + 4 × 1246), past PATH_MAX.
  std::string too_long = "/releases/client";
  // Longer than any path the system opens (PATH_MAX, 4096 bytes).
  while (too_long.size() < 5000) too_long += "/abc";
  // Covers plain "..", its percent-encoded form "%2e%2e", climbing from a subfolder, and an
  // over-long path. Each must answer 404 and never carry the outside file's body.
  for (const std::string& bad :
       {std::string("/releases/../outside.json"), std::string("/releases/%2e%2e/outside.json"),
        std::string("/releases/../secret"), std::string("/releases/client/../../secret"), too_long}) {
    auto r = web.Get(bad);
    ASSERT_TRUE(r);
    // Only the first 100 characters are printed, so the 5000-byte path does not flood the failure
    // message.
    EXPECT_EQ(r->status, 404) << bad.substr(0, 100);
    EXPECT_EQ(r->body.find("{}"), std::string::npos);
  }
  auto cover = web.Get("/media/covers/lantern-drift.svg");
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->status, 200);
  EXPECT_EQ(cover->get_header_value("Content-Type"), "image/svg+xml");

  // The API answers unknown paths with the error body clients read, and
  // lets the page's origin read its answers.
  auto api = f.raw_api();
  auto unknown = api.Get("/v1/nothing-here");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(nlohmann::json::parse(unknown->body)["error"]["code"], "not_found");
  // A CORS preflight: the empty 204 answer must list authorization among the allowed headers so
  // the page can send its token.
  auto preflight = api.Options("/v1/me");
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Headers").find("authorization"), std::string::npos);
}

TEST(LocalServiceTest, a_picture_of_a_game_outside_the_store_is_served_only_at_its_signed_address) {
  ServiceFixture f;
  auto web = f.raw_web();
  auto creator = f.signed_in(kCreatorEmail);
  // The raw client takes a path, so the web base is cut off the front of the full address; -1
  // stands for no response at all.
  auto status_of = [&](const std::string& address) {
    auto r = web.Get(address.substr(f.service().web_base().size()));
    return r ? r->status : -1;
  };
  // Hollow Signal is a draft: its studio's record names its cover with a
  // signature; the plain address, another picture's signature or an expired
  // one show nothing.
  const std::string hollow = testing::seeded_game_id(f, "hollow-signal");
  auto game = service::request_json(*creator, "GET", "/v1/workshop/games/" + hollow, std::nullopt);
  ASSERT_TRUE(game) << describe(game.error());
  const std::string signed_cover = (*game)["media"].at(0)["url"];
  const std::string plain = f.service().web_base() + "/media/covers/hollow-signal.svg";
  ASSERT_TRUE(signed_cover.starts_with(plain + "?expires=")) << signed_cover;
  EXPECT_EQ(status_of(signed_cover), 200);
  EXPECT_EQ(status_of(plain), 404);
  // The query is the "?expires=…" part of the signed address. Put on another picture's path it
  // must fail, which shows the signature is bound to the path.
  const std::string query = signed_cover.substr(plain.size());
  EXPECT_EQ(status_of(f.service().web_base() + "/media/covers/kite-weather.svg" + query), 404);
  // A game in the store shows its pictures to anyone, at a plain address.
  auto store = service::request_json(*f.anonymous(), "GET", "/v1/games/lantern-drift", std::nullopt);
  ASSERT_TRUE(store) << describe(store.error());
  EXPECT_EQ((*store)["cover_url"], f.service().web_base() + "/media/covers/lantern-drift.svg");
  EXPECT_EQ(status_of((*store)["cover_url"]), 200);
  ASSERT_FALSE((*store)["media"].empty());
  for (const auto& m : (*store)["media"]) {
    const std::string address = m["url"];
    EXPECT_TRUE(address.starts_with(f.service().web_base() + "/media/")) << address;
    EXPECT_EQ(address.find('?'), std::string::npos) << address;
  }
  // Moves the fixture's clock 10800 seconds forward, after which the same signed address must
  // answer 404.
  f.advance(3 * 3600);
  EXPECT_EQ(status_of(signed_cover), 404);
}

TEST(LocalServiceTest, web_host_answers_the_addresses_the_client_opens_with_a_page) {
  ServiceFixture f;
  auto web = f.raw_web();
  std::string code;
  {
    // Opens the service's database file directly to read a real campaign link code. The handle
    // goes out of scope at the end of the block, before the pages are requested.
    auto db = Database::open_file(f.root() / "data" / "velmarix.db");
    ASSERT_TRUE(db) << db.error();
    auto s = (*db)->session();
    auto row = s.one("SELECT code FROM campaign_links LIMIT 1");
    ASSERT_TRUE(row && *row);
    code = (*row)->text("code");
  }
  struct Case {
    std::string path;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"/studio/emberlight", 200, "Lantern Drift"},
      {"/g/lantern-drift", 200, "Emberlight"},
      {"/c/" + code, 200, "Open its page"},
      {"/events", 200, "Usage events"},
      {"/admin/publish-requests", 200, "Access requests"},
      {"/admin/pro-requests", 200, "Access requests"},
      // Games the store does not show stay unknown to the public.
      {"/g/hollow-signal", 404, "No such game"},
      {"/studio/nobody-here", 404, "No such studio"},
      {"/c/nothing", 404, "No such link"},
  };
  // Every page, the 404 ones included, must be HTML with the expected text, so a missing game,
  // studio or link still gets a readable page.
  for (const auto& c : cases) {
    auto r = web.Get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8") << c.path;
    EXPECT_NE(r->body.find(c.text), std::string::npos) << c.path << ": " << r->body;
  }
}

TEST(LocalServiceTest, clients_that_trickle_their_request_head_do_not_hold_the_workers) {
  ServiceFixture f;
  const std::string base = f.service().api_base();
  const int port = std::stoi(base.substr(base.rfind(':') + 1));
  // Far more such clients than the API has workers, each sending a header
  // line a second until the request below has its answer: held by them, it
  // would have none before the read timeout.
  constexpr int kSlowClients = 300;
  std::vector<int> sockets;
  // Connecting them all takes a while on a busy machine: the ones already
  // connected keep trickling meanwhile, or the server's read timeout would
  // end them before the test begins.
  auto trickle_once = [&sockets](const std::string& line) {
    for (int fd : sockets) (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  };
  auto last = std::chrono::steady_clock::now();
  for (int i = 0; i < kSlowClients; ++i) {
    // While connecting, the clients already open get a header line at most every 500 ms.
    if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(500)) {
      trickle_once("X-Early: " + std::to_string(i) + "\r\n");
      last = std::chrono::steady_clock::now();
    }
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Only the request line is sent, never the blank line, so each request head stays unfinished.
    const std::string line = "GET /v1/meta HTTP/1.1\r\n";
    (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    sockets.push_back(fd);
  }
  std::atomic<bool> stop{false};
  // Sends one more header line to every client each second, for at most 600 seconds or until stop
  // is set.
  std::thread trickle([&] {
    for (int second = 0; second < 600 && !stop; ++second) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      trickle_once("X-Slow: " + std::to_string(second) + "\r\n");
    }
  });

  // Waits a moment so the server has taken in every slow connection before the real request
  // arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto api = f.raw_api();
  // The real request waits up to 120 seconds; if the slow clients were holding the workers, it
  // would get no answer before the read timeout.
  api.set_read_timeout(std::chrono::seconds(120));
  auto answer = api.Get("/v1/meta");
  // The trickle thread is stopped and joined before the sockets are closed, so it never sends on a
  // closed descriptor.
  stop = true;
  trickle.join();
  for (int fd : sockets) ::close(fd);
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200);
}

TEST(LocalServiceTest, the_secret_and_the_signing_key_come_from_files) {
  ServiceFixture f;
  const auto secret = f.root() / "data" / "secret";
  // Masking with perms::all keeps only the permission bits; the secret file must be readable and
  // writable by its owner alone (0600).
  EXPECT_EQ(std::filesystem::status(secret).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  f.stop();

  // Another signing key from a file: the service announces its public key.
  const auto key = f.root() / "key";
  std::ofstream(key) << "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n";
  ServiceOptions o;
  o.signing_key_file = key;
  o.signing_key_id = "test-2";
  // Restarts over the same data folder with the key taken from the file and its id set to
  // "test-2".
  f.restart(o);
  auto meta = service::get_meta(*f.anonymous());
  ASSERT_TRUE(meta);
  // Exactly one manifest key is announced, and it carries the configured id.
  ASSERT_EQ(meta->manifest_keys.size(), 1u);
  EXPECT_EQ(meta->manifest_keys[0].key_id, "test-2");
  EXPECT_NE(meta->manifest_keys[0].public_key, "L4sriMXNoFMwGv0veXG/BdbxZ3OSeqdnDL/fa3HQ8XI=");

  // The key file is overwritten with text that is not base64, so start must refuse with the reason
  // naming the expected seed.
  std::ofstream(key) << "not a key";
  ServiceOptions broken;
  broken.data_dir = f.root() / "data";
  broken.signing_key_file = key;
  broken.api_port = broken.web_port = 0;
  auto refused = LocalService::start(broken);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("not the base64 text of a 32-byte seed"), std::string::npos);
}

// Reads the whole file as bytes. A file that does not exist yet reads as empty, which the polling
// loops below rely on.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Tools read the console for the line that says where the service listens:
// a logged path carries its control bytes escaped, never a line of its own.
TEST(ServiceTest, a_logged_request_writes_no_console_line_of_its_own) {
  using namespace std::chrono_literals;
  platform::testing::TempDir dir;
  const auto out = dir.path() / "out.txt";
  const pid_t pid =
      testing::spawn_service(VELMARIX_LOCAL_SERVICE_EXE, dir.path() / "data", out.string(), {}, {"--log-requests"});
  ASSERT_GT(pid, 0);
  // Polls the console output every 20 ms for up to 120 seconds, until the line announcing the web
  // host appears.
  for (auto until = std::chrono::steady_clock::now() + 120s;
       file_text(out).find("web on ") == std::string::npos && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
  }
  const std::string started = file_text(out);
  const auto api = started.find("API on http://127.0.0.1:");
  const int port = api == std::string::npos ? 0 : std::stoi(started.substr(api + 24));
  std::string answer;
  if (port > 0) {
    const int fd = testing::connect_loopback(port);
    // The percent-encoded target decodes to a line feed, a fake listening line, a carriage return,
    // a backslash and DEL. The log must show these as \x escapes on the request's own line.
    testing::send_text(fd,
                       "GET /v1/meta%0aAPI%20on%20http://127.0.0.1:1,%20web%20on%20http://127.0.0.1:2%0d%5c%7f "
                       "HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    answer = testing::receive_until_closed(fd).text;
    ::close(fd);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ASSERT_GT(port, 0) << started;
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 404")) << answer.substr(0, 200);
  const std::string logged = file_text(out);
  EXPECT_NE(logged.find("velmarix-local-service: request GET /v1/meta\\x0aAPI on http://127.0.0.1:1, web on "
                        "http://127.0.0.1:2\\x0d\\x5c\\x7f\n"),
            std::string::npos)
      << logged;
  // Counts lines that start with the listening message, with or without the program's prefix.
  // Exactly one, the real startup line, may exist.
  std::size_t lines_saying_where = 0;
  std::istringstream lines(logged);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("API on ") || line.starts_with("velmarix-local-service: API on ")) ++lines_saying_where;
  }
  EXPECT_EQ(lines_saying_where, 1u) << logged;
}

// A test that crashes or is killed by its time limit leaves no service
// behind: one would hold the test's output open and keep CTest waiting.
TEST(ServiceTest, a_service_a_test_started_ends_when_the_test_is_killed) {
  using namespace std::chrono_literals;
  platform::testing::TempDir dir;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The forked child stands in for a test process: it starts the service, sends the service's pid
  // through the pipe, and then sleeps until it is killed.
  const pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    const pid_t service =
        testing::spawn_service(VELMARIX_LOCAL_SERVICE_EXE, dir.path() / "data", (dir.path() / "out.txt").string());
    (void)!::write(pipe_fds[1], &service, sizeof service);
    for (;;) ::pause();
  }
  ::close(pipe_fds[1]);
  pid_t service = -1;
  // The pid counts only if all of its bytes arrived.
  const bool told = ::read(pipe_fds[0], &service, sizeof service) == static_cast<ssize_t>(sizeof service);
  ::close(pipe_fds[0]);
  // Once the service listens it is surely past its start.
  for (auto until = std::chrono::steady_clock::now() + 120s;
       told && file_text(dir.path() / "out.txt").find("web on ") == std::string::npos &&
       std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
  }
  ::kill(test, SIGKILL);
  ::waitpid(test, nullptr, 0);
  ASSERT_TRUE(told);
  ASSERT_GT(service, 0);
  EXPECT_NE(file_text(dir.path() / "out.txt").find("web on "), std::string::npos);
  // Orphaned, it is reaped by whoever adopts it; one that is left a zombie
  // has ended all the same.
  const auto ended = [&] {
    // Reads the pid, the name and the state from /proc. A file that cannot be read means the
    // process is gone, and state Z means it has exited but not yet been reaped.
    std::ifstream stat("/proc/" + std::to_string(service) + "/stat");
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state == "Z";
  };
  // Gives the orphaned service up to 30 seconds to end.
  for (auto until = std::chrono::steady_clock::now() + 30s; !ended() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
  }
  const bool gone = ended();
  // A service still running after the wait is killed here, so the failed test does not leave it
  // behind.
  if (!gone) ::kill(service, SIGKILL);
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace velmarix::local_service
