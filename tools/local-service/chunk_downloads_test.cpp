// Stored chunks as a chunk source downloads them from their signed address:
// the whole body, or the one range asked for; from disk, so that many
// readers of the largest chunk the store accepts, each taking in its answer
// slowly, take little of the service's memory.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "content/manifest.hpp"
#include "content/store.hpp"
#include "local-service/seed.hpp"
#include "local-service/testing/database_rows.hpp"
#include "local-service/testing/memory_figures.hpp"
#include "local-service/testing/numbered_bytes.hpp"
#include "local-service/testing/raw_http.hpp"
#include "local-service/testing/service_program.hpp"

namespace velmarix::local_service {
namespace {

using namespace std::chrono_literals;
using testing::ServiceProgram;

// A chunk of the free demo of a seeded game, which a player may download:
// the path of its signed address, and its file, which the test fills.
struct SeededChunk {
  std::string path;
  std::filesystem::path file;
};

SeededChunk seeded_chunk(const ServiceProgram& svc) {
  const auto rows = testing::database_rows(svc.data_dir() / "velmarix.db",
                                           "SELECT build_chunks.build_id, build_chunks.hash FROM channels "
                                           "JOIN games ON games.id = channels.game_id "
                                           "JOIN build_chunks ON build_chunks.build_id = channels.build_id "
                                           "WHERE games.slug = ? AND channels.channel = 'demo' LIMIT 1",
                                           {"copper-tides"});
  if (rows.size() != 1) {
    ADD_FAILURE() << "no chunk of a seeded demo";
    return {};
  }
  const std::string& build_id = rows[0][0];
  const std::string& hash = rows[0][1];
  const httplib::Headers player = {{"Authorization", "Bearer " + svc.access_token(kPlayerEmail)}};
  auto urls = svc.client().Post("/v1/builds/" + build_id + "/chunks/download-urls", player,
                                nlohmann::json{{"hashes", {hash}}}.dump(), "application/json");
  if (!urls || urls->status != 200) {
    ADD_FAILURE() << "no download address: " << (urls ? urls->body : httplib::to_string(urls.error()));
    return {};
  }
  const std::string url = nlohmann::json::parse(urls->body)["urls"][hash];
  return {url.substr(url.find("/storage/")), svc.data_dir() / "chunks" / hash.substr(0, 2) / hash};
}

TEST(ChunkDownloadsTest, a_chunk_is_answered_whole_or_with_the_one_range_asked_for) {
  ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
  ASSERT_TRUE(svc.started());
  const SeededChunk chunk = seeded_chunk(svc);
  ASSERT_FALSE(chunk.path.empty());
  const std::string bytes = testing::numbered_bytes();
  std::ofstream(chunk.file, std::ios::binary | std::ios::trunc) << bytes;

  struct Case {
    httplib::Headers headers;
    int status;
    std::string content_range;
    std::string body;  // the answer's body, or for a refusal its error code
  };
  const Case cases[] = {
      {{}, 200, "", bytes},
      {{{"Range", "bytes=0-9"}}, 206, "bytes 0-9/1000", bytes.substr(0, 10)},
      {{{"Range", "bytes=-10"}}, 206, "bytes 990-999/1000", bytes.substr(990)},
      {{{"range", "BYTES=500-"}}, 206, "bytes 500-999/1000", bytes.substr(500)},
      {{{"Range", "bytes=1000-"}}, 416, "bytes */1000", "range_not_satisfiable"},
      {{{"Range", "bytes=0-1,5-6"}}, 200, "", bytes},
      {{{"Range", "items=0-9"}}, 200, "", bytes},
  };
  auto api = svc.client();
  api.set_keep_alive(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "no range" : c.headers.begin()->second);
    auto r = api.Get(chunk.path, c.headers);
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->get_header_value("Content-Range"), c.content_range);
    if (c.status == 200 || c.status == 206) {
      EXPECT_EQ(r->body, c.body);
      EXPECT_EQ(r->get_header_value("Content-Type"), "application/octet-stream");
    } else {
      EXPECT_NE(r->body.find(c.body), std::string::npos) << r->body;
    }
  }
  std::filesystem::remove(chunk.file);
  auto gone = api.Get(chunk.path);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
  EXPECT_NE(gone->body.find("not_found"), std::string::npos) << gone->body;
}

// The answer's head, read a byte at a time; "" when none came.
std::string read_head(int fd) {
  std::string head;
  char c;
  while (!head.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) head += c;
  return head;
}

TEST(ChunkDownloadsTest, slow_readers_of_the_largest_chunk_take_memory_that_does_not_grow_with_its_size) {
  if (!testing::kMemoryFiguresHold) GTEST_SKIP() << testing::kNoMemoryFigures;
  ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
  ASSERT_TRUE(svc.started());
  const SeededChunk chunk = seeded_chunk(svc);
  ASSERT_FALSE(chunk.path.empty());
  // The largest body the store accepts, sparse: quick to make, and read
  // from the page cache.
  constexpr std::uintmax_t kSize = content::kMaxChunkSize + content::kStoredBodySlack;
  std::filesystem::resize_file(chunk.file, kSize);
  const int port = testing::port_of(svc.api_base());
  const std::string request = "GET " + chunk.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Each worker's first answer sets up its thread: warm up as many as the
  // figure's readers take, with a byte each.
  constexpr int kMostReaders = 32;
  {
    std::vector<std::thread> warm;
    for (int i = 0; i < kMostReaders; ++i) {
      warm.emplace_back([&] { (void)svc.client().Get(chunk.path, {{"Range", "bytes=0-0"}}); });
    }
    for (auto& t : warm) t.join();
  }
  std::this_thread::sleep_for(200ms);

  std::printf("%8s %12s %14s\n", "readers", "peak+ MiB", "per reader MiB");
  std::vector<double> growths;
  for (const int readers : {1, kMostReaders}) {
    const std::size_t before = svc.status_bytes("VmRSS");
    svc.reset_peak();
    // Each reader takes in its answer's head and then nothing for a while:
    // a small receive buffer keeps the rest of the answer in the service.
    std::vector<int> sockets;
    for (int i = 0; i < readers; ++i) {
      sockets.push_back(testing::connect_loopback(port, 60s, 16 << 10));
      testing::send_text(sockets.back(), request);
    }
    std::vector<std::string> heads(readers);
    for (int i = 0; i < readers; ++i) {
      heads[i] = read_head(sockets[i]);
      EXPECT_TRUE(heads[i].starts_with("HTTP/1.1 200")) << heads[i];
    }
    // What every answer holds while its reader waits.
    std::this_thread::sleep_for(300ms);
    const std::size_t peak = svc.status_bytes("VmHWM");

    // Then each takes in its whole answer, at once.
    std::atomic<int> whole{0};
    std::vector<std::thread> rest;
    for (int i = 0; i < readers; ++i) {
      rest.emplace_back([&, fd = sockets[i]] {
        const int wide = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wide, sizeof wide);
        std::vector<char> buffer(1u << 20);
        std::uintmax_t body = 0;
        while (body < kSize) {
          const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
          if (n <= 0) break;
          body += static_cast<std::uintmax_t>(n);
        }
        ::close(fd);
        if (body == kSize) ++whole;
      });
    }
    for (auto& t : rest) t.join();
    EXPECT_EQ(whole.load(), readers);
    const double growth = peak > before ? static_cast<double>(peak - before) / (1u << 20) : 0.0;
    growths.push_back(growth);
    std::printf("%8d %12.1f %14.2f\n", readers, growth, growth / readers);
    // Held whole, each answer would take 16 MiB, 32 of them 512 MiB; what a
    // reader takes is its buffers, not the chunk.
    EXPECT_LT(growth, 64.0) << readers << " readers";
  }
  std::printf(
      "peak growth of the service with slow readers of a 16 MiB chunk: one reader +%.1f MiB, %d at once "
      "+%.1f MiB\n",
      growths[0], kMostReaders, growths[1]);
  ASSERT_TRUE(svc.running());
}

TEST(ChunkDownloadsTest, clients_that_never_read_a_chunk_are_each_sent_it_and_keep_nothing_from_other_requests) {
  // Many more clients than the API has workers.
  constexpr int kClients = 2'000;
  if (const std::string refused = testing::allow_open_files(kClients + 256); !refused.empty()) GTEST_SKIP() << refused;
  ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
  ASSERT_TRUE(svc.started());
  const SeededChunk chunk = seeded_chunk(svc);
  ASSERT_FALSE(chunk.path.empty());
  // A large chunk, small enough for the sockets' buffers to take whole: the
  // service has written all of each answer, and its clients read none of it.
  std::filesystem::resize_file(chunk.file, (5u << 20) / 2);
  const int port = testing::port_of(svc.api_base());
  testing::NonReaders clients(port, "GET " + chunk.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kClients);
  std::vector<double> seconds;
  int meta_status = 0;
  for (int i = 0; i < 10; ++i) {
    const auto begun = std::chrono::steady_clock::now();
    auto meta = svc.client().Get("/v1/meta");
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
    meta_status = meta ? meta->status : -1;
  }
  std::sort(seconds.begin(), seconds.end());
  clients.wait_for_answers();
  const int sending = clients.count("HTTP/1.1 200");
  const int busy = clients.count("HTTP/1.1 503");
  std::printf(
      "%d clients that read nothing of a 2.5 MiB chunk: %d sent it, %d told to try again; /v1/meta in median "
      "%.3f s, at most %.3f s\n",
      kClients, sending, busy, seconds[seconds.size() / 2], seconds.back());
  EXPECT_EQ(meta_status, 200);
  // Every client was sent its chunk and still waits on it (their answers'
  // deadline is 20 s away): a connection that takes nothing costs its
  // socket, and keeps nothing another client needs.
  EXPECT_EQ(clients.still_connected("HTTP/1.1 200"), sending);
  EXPECT_EQ(sending, kClients);
  EXPECT_EQ(busy, 0);
  ASSERT_TRUE(svc.running());
}

}  // namespace
}  // namespace velmarix::local_service
