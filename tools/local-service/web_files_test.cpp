// The web host's files, the client's release files and the media uploaded
// for a game, as their readers take them: the part a Range field asks for,
// the whole file otherwise, nothing past its end; from disk, so that readers
// of a large file take little of the service's memory; and a file that
// cannot be read is a fault that names no path of the data folder.
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "local-service/testing/database_rows.hpp"
#include "local-service/testing/memory_figures.hpp"
#include "local-service/testing/no_files_left.hpp"
#include "local-service/testing/numbered_bytes.hpp"
#include "local-service/testing/raw_http.hpp"
#include "local-service/testing/service_fixture.hpp"
#include "local-service/testing/service_program.hpp"

namespace velmarix::local_service {
namespace {

using testing::ServiceFixture;
using testing::ServiceProgram;

constexpr const char* kClip = "0b6f3a62-5d1e-4c8a-9f3b-2a7c1d9e8f40";

// A clip of a game in the store, ready to be shown to anyone: its record,
// and `size` bytes (zeros) at its place in the data folder.
void add_clip(const std::filesystem::path& data, std::uintmax_t size) {
  const auto db = data / "velmarix.db";
  const auto game = testing::database_rows(db, "SELECT id FROM games WHERE status = 'released' LIMIT 1");
  ASSERT_EQ(game.size(), 1u);
  testing::database_run(db,
                        "INSERT INTO media (id, game_id, kind, content_type, size, position, ready, created_at) "
                        "VALUES (?, ?, 'video', 'video/mp4', ?, 9, 1, 0)",
                        {kClip, game[0][0], std::to_string(size)});
  std::filesystem::create_directories(data / "media");
  std::ofstream(data / "media" / kClip).close();
  std::filesystem::resize_file(data / "media" / kClip, size);
}

TEST(WebFilesTest, a_range_is_answered_with_its_part_the_whole_file_otherwise_and_nothing_past_its_end) {
  ServiceFixture f;
  const auto data = f.root() / "data";
  add_clip(data, 0);
  const std::string bytes = testing::numbered_bytes();
  std::ofstream(data / "media" / kClip, std::ios::binary) << bytes;
  const auto releases = data / "releases" / "client" / "0.2.0";
  std::filesystem::create_directories(releases);
  std::ofstream(releases / "velmarix.tar.zst", std::ios::binary) << bytes;

  struct Case {
    std::string path;
    httplib::Headers headers;
    int status;
    std::string content_range;
    std::string body;  // the answer's body, or for a refusal its error code
  };
  const std::string clip = std::string("/media/uploads/") + kClip;
  const std::string release = "/releases/client/0.2.0/velmarix.tar.zst";
  const Case cases[] = {
      {clip, {}, 200, "", bytes},
      {clip, {{"Range", "bytes=0-9"}}, 206, "bytes 0-9/1000", bytes.substr(0, 10)},
      {clip, {{"Range", "bytes=500-"}}, 206, "bytes 500-999/1000", bytes.substr(500)},
      {clip, {{"Range", "bytes=990-2000"}}, 206, "bytes 990-999/1000", bytes.substr(990)},
      {clip, {{"Range", "bytes=-10"}}, 206, "bytes 990-999/1000", bytes.substr(990)},
      {clip, {{"Range", "bytes=1000-"}}, 416, "bytes */1000", "range_not_satisfiable"},
      {clip, {{"Range", "bytes=-0"}}, 416, "bytes */1000", "range_not_satisfiable"},
      // More than one range, or a validator the service never gave: all.
      {clip, {{"Range", "bytes=0-1,5-6"}}, 200, "", bytes},
      {clip, {{"Range", "bytes=0-0,0-,0-,0-"}}, 200, "", bytes},
      {clip, {{"Range", "bytes=0-9"}, {"If-Range", "\"an-old-tag\""}}, 200, "", bytes},
      // Not understood, and ignored: a unit of another name, a range whose
      // end comes before its start, spaces around the "=".
      {clip, {{"Range", "items=0-9"}}, 200, "", bytes},
      {clip, {{"Range", "bytes=10-5"}}, 200, "", bytes},
      {clip, {{"Range", "bytes = 0-9"}}, 200, "", bytes},
      // A unit and a field name in any case; numbers of any length.
      {clip, {{"Range", "BYTES=0-9"}}, 206, "bytes 0-9/1000", bytes.substr(0, 10)},
      {clip, {{"range", "bytes=0-9"}}, 206, "bytes 0-9/1000", bytes.substr(0, 10)},
      {clip, {{"Range", "bytes=0-18446744073709551615"}}, 206, "bytes 0-999/1000", bytes},
      {clip, {{"Range", "bytes=0-18446744073709551616"}}, 206, "bytes 0-999/1000", bytes},
      {clip, {{"Range", "bytes=-18446744073709551616"}}, 206, "bytes 0-999/1000", bytes},
      {clip, {{"Range", "bytes=18446744073709551616-"}}, 416, "bytes */1000", "range_not_satisfiable"},
      {release, {{"Range", "bytes=100-199"}}, 206, "bytes 100-199/1000", bytes.substr(100, 100)},
      {release, {}, 200, "", bytes},
      {"/releases/client/0.2.0", {}, 404, "", "not_found"},
      {"/releases/client/0.2.0/missing.json", {}, 404, "", "not_found"},
  };
  // One kept-alive connection for all: each answer must end where its
  // length says.
  auto web = f.raw_web();
  web.set_keep_alive(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.headers.empty() ? "" : " " + c.headers.begin()->second));
    auto r = web.Get(c.path, c.headers);
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->get_header_value("Content-Range"), c.content_range);
    if (c.status == 200 || c.status == 206) {
      EXPECT_EQ(r->body, c.body);
      EXPECT_EQ(r->get_header_value("Accept-Ranges"), "bytes");
    } else {
      EXPECT_NE(r->body.find(c.body), std::string::npos) << r->body;
    }
  }
}

TEST(WebFilesTest, a_file_that_cannot_be_read_is_answered_500_without_a_path_of_the_data_folder) {
  ServiceFixture f;
  const auto data = f.root() / "data";
  add_clip(data, 0);
  // A link to itself: opening it fails, and the error names the path.
  std::filesystem::remove(data / "media" / kClip);
  std::filesystem::create_symlink(kClip, data / "media" / kClip);
  auto r = f.raw_web().Get(std::string("/media/uploads/") + kClip);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_NE(r->body.find("\"internal\""), std::string::npos) << r->body;
  EXPECT_EQ(r->body.find(f.root().string()), std::string::npos) << r->body;
  EXPECT_EQ(r->body.find(kClip), std::string::npos) << r->body;
}

TEST(WebFilesTest, a_file_asked_for_once_the_service_has_run_out_of_open_files_is_answered_busy) {
  if (!testing::kServiceMayRunOutOfFiles) GTEST_SKIP() << testing::kSanitizerNeedsFiles;
  ServiceFixture f;
  const auto releases = f.root() / "data" / "releases";
  std::filesystem::create_directories(releases);
  std::ofstream(releases / "notes.txt") << "notes";
  // One connection asks, kept alive: it and its accepted socket are open
  // before the files run out.
  httplib::Client web = f.raw_web();
  web.set_keep_alive(true);
  auto first = web.Get("/releases/notes.txt");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);

  // Every open file this process may have, taken. The service may close one
  // of its own meanwhile (a connection idle past its time), and the answer
  // then opens the file: asked again until the files were all taken.
  int status = 0;
  std::string retry_after;
  for (int attempt = 0; attempt < 20 && status != 503; ++attempt) {
    testing::NoFilesLeft no_files;
    auto busy = web.Get("/releases/notes.txt");
    no_files.give_back();
    if (!busy) break;
    status = busy->status;
    retry_after = busy->get_header_value("Retry-After");
    EXPECT_TRUE(status == 200 || status == 503) << busy->body;
  }
  EXPECT_EQ(status, 503);
  EXPECT_EQ(retry_after, "1");
  auto again = f.raw_web().Get("/releases/notes.txt");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST(WebFilesTest, the_service_raises_its_limit_of_open_files_to_the_hard_one) {
  // Started under the usual desktop limit, or under one below the hard limit.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  const rlimit ours = files;
  if (files.rlim_max != RLIM_INFINITY && files.rlim_max <= 256) GTEST_SKIP() << "the hard limit is too low";
  files.rlim_cur = std::min<rlim_t>(files.rlim_max - 1, 1024);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &ours), 0);
  ASSERT_TRUE(svc.started());

  // "Max open files            SOFT                 HARD                 files"
  std::ifstream limits("/proc/" + std::to_string(svc.pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && !line.starts_with("Max open files")) {
  }
  std::istringstream fields(line.substr(std::string("Max open files").size()));
  std::string soft;
  std::string hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, hard) << line;
  EXPECT_NE(soft, std::to_string(files.rlim_cur)) << line;
}

// Reads a whole answer on a connection of its own; the bytes of its body, or
// -1 when it did not come whole with a 200.
std::int64_t read_whole(int port, const std::string& path) {
  const int fd = testing::connect_loopback(port, std::chrono::seconds(120));
  testing::send_text(fd, "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::vector<char> buffer(1u << 20);
  std::string head;
  std::int64_t body = -1;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    if (body >= 0) {
      body += n;
      continue;
    }
    head.append(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    if (!head.starts_with("HTTP/1.1 200")) break;
    body = static_cast<std::int64_t>(head.size() - end - 4);
  }
  ::close(fd);
  return body;
}

TEST(WebFilesTest, readers_of_a_large_clip_take_memory_that_does_not_grow_with_its_size) {
  if (!testing::kMemoryFiguresHold) GTEST_SKIP() << testing::kNoMemoryFigures;
  ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
  ASSERT_TRUE(svc.started());
  // 200 MiB, sparse: quick to make, and read from the page cache.
  constexpr std::uintmax_t kSize = 200u << 20;
  add_clip(svc.data_dir(), kSize);
  const int port = testing::port_of(svc.web_base());
  const std::string path = std::string("/media/uploads/") + kClip;
  // Each worker's first answer sets up its thread: warm up as many as the
  // figure's readers take, with a byte each.
  {
    std::vector<std::thread> warm;
    for (int i = 0; i < 32; ++i) {
      warm.emplace_back([&] { (void)svc.web_client().Get(path, {{"Range", "bytes=0-0"}}); });
    }
    for (auto& t : warm) t.join();
  }

  std::printf("%8s %12s %14s\n", "readers", "peak+ MiB", "per reader MiB");
  std::vector<double> growths;
  for (const int readers : {1, 32}) {
    const std::size_t before = svc.status_bytes("VmRSS");
    svc.reset_peak();
    std::atomic<int> whole{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < readers; ++i) {
      threads.emplace_back([&] {
        if (read_whole(port, path) == static_cast<std::int64_t>(kSize)) ++whole;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(whole.load(), readers);
    const std::size_t peak = svc.status_bytes("VmHWM");
    const double growth = peak > before ? static_cast<double>(peak - before) / (1u << 20) : 0.0;
    growths.push_back(growth);
    std::printf("%8d %12.1f %14.2f\n", readers, growth, growth / readers);
    // Read whole, 32 copies would take 12,800 MiB; what a reader takes is
    // its buffers, not the file.
    EXPECT_LT(growth, 64.0) << readers << " readers";
  }
  std::printf("peak growth of the service reading a 200 MiB clip: one reader +%.1f MiB, 32 at once +%.1f MiB\n",
              growths[0], growths[1]);
  ASSERT_TRUE(svc.running());
}

TEST(WebFilesTest, slow_readers_of_a_clip_on_every_worker_leave_some_for_the_front_page) {
  ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
  ASSERT_TRUE(svc.started());
  // 64 MiB, sparse: at the readers' pace, minutes of reading.
  add_clip(svc.data_dir(), 64u << 20);
  const int port = testing::port_of(svc.web_base());
  // More readers than the web host has workers, each taking in its answer
  // a little at a time, well above the least rate.
  constexpr int kReaders = 300;
  std::vector<int> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(testing::connect_loopback(port, std::chrono::seconds(60), 16 << 10));
    testing::send_text(readers.back(), std::string("GET /media/uploads/") + kClip + " HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  std::atomic<bool> answered = false;
  std::vector<std::string> heads(kReaders);
  std::vector<bool> ended(kReaders, false);
  std::thread reading([&] {
    std::vector<char> buffer(16 << 10);
    while (!answered) {
      for (int i = 0; i < kReaders; ++i) {
        if (ended[i]) continue;
        const ssize_t n = ::recv(readers[i], buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ended[i] = true;
        if (n > 0 && !heads[i].contains("\r\n\r\n")) heads[i].append(buffer.data(), static_cast<std::size_t>(n));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // The front page, asked for while they read: answered before any of them
  // has its clip (where it waited for their minutes of reading).
  const int fd = testing::connect_loopback(port, std::chrono::seconds(120));
  testing::send_text(fd, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string front = testing::receive_until_closed(fd).text;
  ::close(fd);
  answered = true;
  reading.join();
  EXPECT_TRUE(front.starts_with("HTTP/1.1 200")) << front.substr(0, 300);
  int sending = 0;
  int busy = 0;
  for (int i = 0; i < kReaders; ++i) {
    if (heads[i].starts_with("HTTP/1.1 200")) ++sending;
    if (heads[i].starts_with("HTTP/1.1 503") && heads[i].contains("Retry-After: 1")) ++busy;
    ::close(readers[i]);
  }
  std::printf("%d readers of a clip: %d sent it, %d were told to try again, while the front page was asked for\n",
              kReaders, sending, busy);
  EXPECT_GT(sending, 0);
  ASSERT_TRUE(svc.running());
}

TEST(WebFilesTest, clients_that_never_read_a_clip_leave_the_front_page_answered_and_are_each_sent_theirs) {
  // A connection that ends with its answer (it asked so, or closed its
  // side) keeps its deadline until the answer is taken in, as a kept-alive
  // one does.
  struct Case {
    const char* name;
    const char* fields;
    bool half_close;
  };
  for (const Case& c : {Case{"kept alive", "", false}, Case{"Connection: close", "Connection: close\r\n", false},
                        Case{"half-closed", "", true}}) {
    SCOPED_TRACE(c.name);
    ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
    ASSERT_TRUE(svc.started());
    // Small enough for the sockets' buffers to take whole: the service has
    // written all of each answer, and its clients read none of it.
    add_clip(svc.data_dir(), 2u << 20);
    const int port = testing::port_of(svc.web_base());
    constexpr int kClients = 300;
    testing::NonReaders clients(port,
                                std::string("GET /media/uploads/") + kClip + " HTTP/1.1\r\nHost: x\r\n" + c.fields +
                                    "\r\n",
                                kClients, c.half_close);
    const auto [seconds, front] = testing::timed_get(port, "/");
    clients.wait_for_answers();
    const int sending = clients.count("HTTP/1.1 200");
    const int busy = clients.count("HTTP/1.1 503");
    std::printf(
        "%d clients (%s) that read nothing of a 2 MiB clip: %d sent it, %d told to try again; the front page in "
        "%.2f s\n",
        kClients, c.name, sending, busy, seconds);
    EXPECT_TRUE(front.starts_with("HTTP/1.1 200")) << front;
    // Answered while every client, each sent its clip, still waits on it
    // (their answers' deadline is 20 s away): a connection that takes
    // nothing keeps nothing another client needs.
    EXPECT_EQ(clients.still_connected("HTTP/1.1 200"), sending);
    EXPECT_EQ(sending, kClients);
    EXPECT_EQ(busy, 0);
    ASSERT_TRUE(svc.running());
  }
}

// The front page's slowest answer of `samples` asked for one after another,
// and how the last began.
std::pair<double, std::string> slowest_get(int port, const std::string& path, int samples) {
  double slowest = 0;
  std::string last;
  for (int i = 0; i < samples; ++i) {
    auto [seconds, answer] = testing::timed_get(port, path);
    slowest = std::max(slowest, seconds);
    last = std::move(answer);
  }
  return {slowest, last};
}

TEST(WebFilesTest, clients_that_pipeline_requests_and_read_none_leave_the_front_page_answered) {
  ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
  ASSERT_TRUE(svc.started());
  const int port = testing::port_of(svc.web_base());
  // More than the web host's workers, each asking for its front page
  // thousands of times in one go, and reading none of the answers.
  constexpr int kClients = 300;
  testing::Pipeliners clients(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 12'000, kClients);
  const auto [while_asking, front] = slowest_get(port, "/", 10);
  clients.wait_for_answers();
  const auto [once_asked, again] = slowest_get(port, "/", 10);
  // Each connection has one answer in flight, which waits without a worker
  // until its client takes it in, within the answers' deadline (20 s); its
  // next request is read only then.
  const int connected = clients.still_connected();
  std::printf(
      "%d clients pipelining 12,000 front pages each and reading none: the front page in at most %.2f s while they "
      "ask, %.2f s once all were answered; %d of them still connected\n",
      kClients, while_asking, once_asked, connected);
  EXPECT_TRUE(front.starts_with("HTTP/1.1 200")) << front;
  EXPECT_TRUE(again.starts_with("HTTP/1.1 200")) << again;
  ASSERT_TRUE(svc.running());
}

TEST(WebFilesTest, the_service_stops_at_once_with_clients_pipelining_requests_they_never_read) {
  ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
  ASSERT_TRUE(svc.started());
  testing::Pipeliners clients(testing::port_of(svc.web_base()), "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 12'000, 50);
  clients.wait_for_answers();
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(svc.pid(), SIGTERM), 0);
  // Well before the answers' deadline (20 s), which the workers writing them
  // waited for.
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() - begun < std::chrono::seconds(15)) {
    ended = !svc.running();
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  std::printf("stopped with 50 clients pipelining requests they never read in %.2f s\n", seconds);
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace velmarix::local_service
