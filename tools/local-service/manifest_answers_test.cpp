// The answers to a build's manifest request: made once however many ask at
// once, different ones a few at a time, kept within their budget, and shared
// by the requests that send them (measured on the program itself, with many
// players waiting for the answer of one large build at once, and asking for
// those of many at once).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "local-service/manifest_answers.hpp"
#include "local-service/seed.hpp"
#include "local-service/testing/database_rows.hpp"
#include "local-service/testing/memory_figures.hpp"
#include "local-service/testing/raw_http.hpp"
#include "local-service/testing/service_program.hpp"

namespace velmarix::local_service {
namespace {

using namespace std::chrono_literals;

TEST(ManifestAnswersTest, callers_at_once_wait_for_one_making_and_share_its_answer) {
  LargeBodies slots(1);
  ManifestAnswers answers(1 << 20, slots, 120s);
  std::atomic<int> made{0};
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  const auto make = [&]() -> ManifestAnswers::Made {
    ++made;
    while (!release) std::this_thread::sleep_for(1ms);
    return std::string("answer");
  };
  std::vector<ManifestAnswers::Answer> got(16);
  std::vector<std::thread> callers;
  for (auto& answer : got) {
    callers.emplace_back([&] {
      ++started;
      auto a = answers.answer("build", make);
      ASSERT_TRUE(a);
      answer = *a;
    });
  }
  while (started < 16) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  release = true;
  for (auto& t : callers) t.join();
  EXPECT_EQ(made, 1);
  for (const auto& answer : got) EXPECT_EQ(answer.get(), got.front().get());
  EXPECT_EQ(*got.front(), "answer");
}

TEST(ManifestAnswersTest, a_failed_making_is_reported_and_kept_for_nobody) {
  LargeBodies slots(1);
  ManifestAnswers answers(1 << 20, slots, 10s);
  int made = 0;
  auto failed = answers.answer("build", [&]() -> ManifestAnswers::Made {
    ++made;
    return std::unexpected(std::string("the disk is gone"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "the disk is gone");
  EXPECT_FALSE(failed.error().busy);
  auto thrown = answers.answer("build", [&]() -> ManifestAnswers::Made {
    ++made;
    throw std::bad_alloc();
  });
  ASSERT_FALSE(thrown);
  auto again = answers.answer("build", [&]() -> ManifestAnswers::Made {
    ++made;
    return std::string("answer");
  });
  ASSERT_TRUE(again);
  EXPECT_EQ(**again, "answer");
  EXPECT_EQ(made, 3);
}

TEST(ManifestAnswersTest, the_answer_used_longest_ago_makes_room_and_one_over_the_budget_is_not_kept) {
  LargeBodies slots(1);
  ManifestAnswers answers(10, slots, 10s);
  std::vector<std::string> made;
  const auto answer = [&](const std::string& key, std::size_t size) {
    auto a = answers.answer(key, [&]() -> ManifestAnswers::Made {
      made.push_back(key);
      return std::string(size, 'x');
    });
    EXPECT_TRUE(a && (*a)->size() == size);
  };
  answer("a", 6);
  answer("b", 4);
  answer("a", 6);  // now used after "b"
  answer("c", 4);  // takes the room of "b"
  answer("a", 6);
  answer("c", 4);
  answer("b", 4);
  answer("huge", 11);
  answer("huge", 11);
  EXPECT_EQ(made, (std::vector<std::string>{"a", "b", "c", "b", "huge", "huge"}));
}

TEST(ManifestAnswersTest, different_answers_are_made_a_slot_at_a_time_and_one_kept_takes_no_slot) {
  LargeBodies slots(2);
  ManifestAnswers answers(1 << 20, slots, 120s);
  std::atomic<int> making{0};
  std::atomic<int> most{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      auto a = answers.answer("build " + std::to_string(i), [&]() -> ManifestAnswers::Made {
        const int now = ++making;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(50ms);
        --making;
        return std::string("answer");
      });
      EXPECT_TRUE(a);
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_LE(most, 2);

  // With every slot taken, a kept answer is still given, and one still to
  // be made is refused as busy once the wait is over, unmade.
  ManifestAnswers waiting(1 << 20, slots, 100ms);
  ASSERT_TRUE(waiting.answer("kept", [] { return ManifestAnswers::Made("answer"); }));
  auto first = slots.take(0ms);
  auto second = slots.take(0ms);
  ASSERT_TRUE(first && second);
  auto kept = waiting.answer("kept", [] { return ManifestAnswers::Made("made again"); });
  ASSERT_TRUE(kept);
  EXPECT_EQ(**kept, "answer");
  bool made = false;
  auto busy = waiting.answer("new", [&] {
    made = true;
    return ManifestAnswers::Made("answer");
  });
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().busy);
  EXPECT_FALSE(made);
}

TEST(ManifestAnswersTest, an_answer_being_sent_stays_counted_in_the_budget_or_in_its_slot_until_it_is_sent) {
  LargeBodies slots(1);
  ManifestAnswers answers(10, slots, 100ms);
  int made = 0;
  const auto of_size = [&](std::size_t size) {
    return [&made, size] {
      ++made;
      return ManifestAnswers::Made(std::string(size, 'x'));
    };
  };
  // "a" is kept, and held by a request that sends it: it may not make room
  // for "b", which is not kept and holds its slot while it is sent.
  ManifestAnswers::Answer a = *answers.answer("a", of_size(6));
  ManifestAnswers::Answer b = *answers.answer("b", of_size(6));
  EXPECT_FALSE(slots.take(0ms));
  auto busy = answers.answer("c", of_size(2));
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().busy);
  b.reset();
  EXPECT_TRUE(slots.take(0ms));
  // "a" stayed kept, and once no request holds it, it makes room for "d".
  EXPECT_EQ(answers.answer("a", of_size(6))->get(), a.get());
  a.reset();
  ASSERT_TRUE(answers.answer("d", of_size(6)));
  EXPECT_TRUE(slots.take(0ms));
  ASSERT_TRUE(answers.answer("a", of_size(6)));
  EXPECT_EQ(made, 4);
}

// A manifest of `size` bytes, its text as a large build's is: many files,
// many quotes to escape.
std::string large_manifest(std::size_t size) {
  std::string text = R"({"files":[)";
  for (int i = 0; text.size() < size - 100; ++i) {
    text += (i ? "," : "") + std::string(R"({"path":"data/level-)") + std::to_string(i) +
            R"(.bin","size":4096,"chunks":["0123456789abcdef0123456789abcdef"]})";
  }
  return text + "]}";
}

// The ready build of a seeded game's free demo, which any account may
// install; "" (and the test failed) when there is none.
std::string seeded_demo_build(const std::filesystem::path& db_file) {
  const auto rows = testing::database_rows(db_file,
                                           "SELECT channels.build_id FROM channels JOIN games ON games.id = "
                                           "channels.game_id WHERE games.slug = ? AND channels.channel = ? "
                                           "AND channels.platform = ?",
                                           {"copper-tides", "demo", "linux-x86_64"});
  EXPECT_EQ(rows.size(), 1u);
  return rows.size() == 1 ? rows[0][0] : "";
}

// `count` copies of the seeded ready build `seeded`, each with `manifest` as
// a manifest of its own: their ids.
std::vector<std::string> copies_of_build(const std::filesystem::path& db_file, const std::string& seeded, int count,
                                         const std::string& manifest) {
  std::string columns;
  std::string copied;
  for (const auto& column : testing::database_rows(db_file, "SELECT name FROM pragma_table_info('builds')")) {
    columns += (columns.empty() ? "" : ", ") + column[0];
    copied += (copied.empty() ? "" : ", ") + (column[0] == "id" ? std::string("?1") : column[0]);
  }
  std::vector<std::string> builds;
  for (int i = 0; i < count; ++i) {
    builds.push_back("0190a3b4-1c2d-4e3f-8a9b-" + std::string(10 - std::to_string(i).size(), '0') + std::to_string(i) +
                     "aa");
    testing::database_run(db_file,
                          "INSERT INTO builds (" + columns + ") SELECT " + copied + " FROM builds WHERE id = ?2",
                          {builds.back(), seeded});
    testing::database_run(db_file, "INSERT INTO build_manifests (build_id, manifest) VALUES (?, ?)",
                          {builds.back(), manifest});
  }
  return builds;
}

// Many players asking at once for the manifest of one large build, each
// taking in the answer slowly: every request's answer is written from one
// kept copy, where each once held its own (and 100 of them, a GiB).
TEST(ManifestAnswerMemoryTest, readers_of_one_large_manifest_at_once_share_one_answer) {
  if (!testing::kMemoryFiguresHold) GTEST_SKIP() << testing::kNoMemoryFigures;
  testing::ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
  ASSERT_TRUE(svc.started());
  const auto db_file = svc.data_dir() / "velmarix.db";
  const std::string build_id = seeded_demo_build(db_file);
  ASSERT_FALSE(build_id.empty());
  const std::string manifest = large_manifest(8u << 20);
  testing::database_run(db_file, "UPDATE build_manifests SET manifest = ? WHERE build_id = ?", {manifest, build_id});

  const std::string token = svc.access_token(kAdminEmail);
  ASSERT_FALSE(token.empty());
  const std::string request = "GET /v1/builds/" + build_id +
                              "/manifest HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  // Warm up the workers the readers will run on, so that the baseline holds
  // what any request leaves.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(svc.client().Get("/v1/meta"));
  std::this_thread::sleep_for(500ms);
  const std::size_t before = svc.status_bytes("VmRSS");
  svc.reset_peak();

  // Each reader takes in its answer's head and then nothing for a while: a
  // small receive buffer keeps the rest of the answer in the service.
  constexpr int kReaders = 32;
  const int port = testing::port_of(svc.api_base());
  std::vector<int> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(testing::connect_loopback(port, 60s, 16 << 10));
    testing::send_text(readers.back(), request);
  }
  std::vector<std::string> heads(kReaders);
  for (int i = 0; i < kReaders; ++i) {
    char c;
    while (!heads[i].ends_with("\r\n\r\n") && ::recv(readers[i], &c, 1, 0) == 1) heads[i] += c;
    ASSERT_TRUE(heads[i].starts_with("HTTP/1.1 200")) << heads[i];
  }
  // The service goes on answering meanwhile.
  auto meta = svc.client().Get("/v1/meta");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->status, 200);
  const std::size_t peak = svc.status_bytes("VmHWM");

  // Then each takes in the whole answer, at once: the manifest, as stored.
  std::vector<std::string> bodies(kReaders);
  std::vector<std::thread> rest;
  for (int i = 0; i < kReaders; ++i) {
    rest.emplace_back([&, i] {
      const int wide = 4 << 20;
      ::setsockopt(readers[i], SOL_SOCKET, SO_RCVBUF, &wide, sizeof wide);
      const auto at = heads[i].find("Content-Length: ");
      const std::size_t length = at == std::string::npos ? 0 : std::stoul(heads[i].substr(at + 16));
      char buffer[64 << 10];
      while (bodies[i].size() < length) {
        const ssize_t n = ::recv(readers[i], buffer, sizeof buffer, 0);
        if (n <= 0) break;
        bodies[i].append(buffer, static_cast<std::size_t>(n));
      }
      ::close(readers[i]);
    });
  }
  for (auto& t : rest) t.join();
  const std::string& first = bodies[0];
  auto answer = nlohmann::json::parse(first, nullptr, false);
  ASSERT_FALSE(answer.is_discarded()) << "took in " << first.size() << " bytes";
  EXPECT_EQ(answer["manifest"], manifest);
  for (int i = 1; i < kReaders; ++i) EXPECT_EQ(bodies[i], bodies[0]) << "reader " << i;
  const std::size_t answer_size = first.size();
  const double growth = peak > before ? static_cast<double>(peak - before) : 0.0;
  std::printf("%d readers waiting for an answer of %.1f MiB: peak growth %.1f MiB (%.1f answers)\n", kReaders,
              answer_size / 1048576.0, growth / 1048576.0, growth / answer_size);
  // One answer kept, and what making it took for a moment (the stored text,
  // its copy and its escaped form): each reader's own answer would be 32.
  EXPECT_LT(growth, 8.0 * answer_size);
}

// Many players asking at once for the manifests of as many different large
// builds: each answer is made in a slot of the large bodies, a few at a
// time, where each once took its own share of memory at once (40 of them,
// half a GiB).
TEST(ManifestAnswerMemoryTest, manifests_of_many_builds_asked_at_once_are_made_a_few_at_a_time) {
  if (!testing::kMemoryFiguresHold) GTEST_SKIP() << testing::kNoMemoryFigures;
  testing::ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
  ASSERT_TRUE(svc.started());
  const auto db_file = svc.data_dir() / "velmarix.db";
  const std::string seeded = seeded_demo_build(db_file);
  ASSERT_FALSE(seeded.empty());
  // Copies of a seeded ready build, each with a manifest of its own.
  constexpr int kBuilds = 40;
  const std::string manifest = large_manifest(6u << 20);
  const std::vector<std::string> builds = copies_of_build(db_file, seeded, kBuilds, manifest);
  const std::string token = svc.access_token(kAdminEmail);
  ASSERT_FALSE(token.empty());
  const httplib::Headers admin = {{"Authorization", "Bearer " + token}};
  // Warm up the workers the requests will run on, so that the baseline
  // holds what any request leaves.
  {
    std::vector<std::thread> warm;
    for (int i = 0; i < kBuilds; ++i) {
      warm.emplace_back([&] { (void)svc.client().Get("/v1/meta"); });
    }
    for (auto& t : warm) t.join();
  }
  std::this_thread::sleep_for(500ms);
  const std::size_t before = svc.status_bytes("VmRSS");
  svc.reset_peak();

  std::atomic<int> whole{0};
  std::atomic<int> busy{0};
  std::vector<std::thread> players;
  for (const auto& build : builds) {
    players.emplace_back([&, build] {
      // A request that waited past the service's own limit for a slot is
      // answered busy, with when to ask again: on a loaded machine making
      // the others may take that long, and a player asks again as told.
      // The bound only ends a service that never answers otherwise.
      auto r = svc.client().Get("/v1/builds/" + build + "/manifest", admin);
      for (int again = 0; r && r->status == 503 && r->has_header("Retry-After") && again < 15; ++again) {
        ++busy;
        std::this_thread::sleep_for(std::chrono::seconds(std::stoi(r->get_header_value("Retry-After"))));
        r = svc.client().Get("/v1/builds/" + build + "/manifest", admin);
      }
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200) << r->body.substr(0, 300);
      auto answer = nlohmann::json::parse(r->body, nullptr, false);
      if (!answer.is_discarded() && answer["manifest"] == manifest) ++whole;
    });
  }
  for (auto& t : players) t.join();
  EXPECT_EQ(whole, kBuilds);
  const std::size_t peak = svc.status_bytes("VmHWM");
  const double growth = peak > before ? static_cast<double>(peak - before) / 1048576.0 : 0.0;
  std::printf(
      "%d different manifests of %.1f MiB asked at once (%d asked again after a busy answer): peak growth "
      "%.1f MiB (%.1f MiB each)\n",
      kBuilds, manifest.size() / 1048576.0, busy.load(), growth, growth / kBuilds);
  // The answers kept (64 MiB), a few being made (each about twice its
  // manifest) and those being sent: well below all of them made at once
  // (over 600 MiB).
  EXPECT_LT(growth, 320.0);
  ASSERT_TRUE(svc.running());
}

// Many players reading the manifests of as many different large builds
// slowly, all at once: an answer is held until its reader took it in, and
// each held one is counted in the answers kept or in the slot it was made
// in, where each once took its own share of memory however few were made at
// once (44 of them, a third of a GiB).
TEST(ManifestAnswerMemoryTest, manifests_of_many_builds_read_slowly_at_once_are_held_a_few_at_a_time) {
  if (!testing::kMemoryFiguresHold) GTEST_SKIP() << testing::kNoMemoryFigures;
  testing::ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
  ASSERT_TRUE(svc.started());
  const auto db_file = svc.data_dir() / "velmarix.db";
  const std::string seeded = seeded_demo_build(db_file);
  ASSERT_FALSE(seeded.empty());
  constexpr int kBuilds = 44;
  const std::string manifest = large_manifest(6u << 20);
  const std::vector<std::string> builds = copies_of_build(db_file, seeded, kBuilds, manifest);
  const std::string token = svc.access_token(kAdminEmail);
  ASSERT_FALSE(token.empty());
  {
    std::vector<std::thread> warm;
    for (int i = 0; i < kBuilds; ++i) {
      warm.emplace_back([&] { (void)svc.client().Get("/v1/meta"); });
    }
    for (auto& t : warm) t.join();
  }
  const std::size_t before = svc.status_bytes("VmRSS");
  svc.reset_peak();

  const int port = testing::port_of(svc.api_base());
  std::atomic<int> whole{0};
  std::atomic<int> busy{0};
  std::vector<std::thread> readers;
  for (const auto& build : builds) {
    readers.emplace_back([&, build] {
      const std::string request = "GET /v1/builds/" + build + "/manifest HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                  "Authorization: Bearer " + token + "\r\nConnection: close\r\n\r\n";
      for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = testing::connect_loopback(port, 120s, 64 << 10);
        testing::send_text(fd, request);
        std::string head;
        char c;
        while (!head.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) head += c;
        if (head.starts_with("HTTP/1.1 503")) {
          // Busy for longer than a slot's wait: asked again, as a client does.
          ++busy;
          ::close(fd);
          std::this_thread::sleep_for(1s);
          continue;
        }
        EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
        // 64 KiB every 60 ms: some 1 MB/s, far longer than the making of
        // every answer takes.
        std::string body;
        char buffer[64 << 10];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
          body.append(buffer, static_cast<std::size_t>(n));
          std::this_thread::sleep_for(60ms);
        }
        ::close(fd);
        auto answer = nlohmann::json::parse(body, nullptr, false);
        if (!answer.is_discarded() && answer["manifest"] == manifest) {
          ++whole;
        } else {
          ADD_FAILURE() << head << " took in " << body.size() << " bytes: " << std::strerror(errno);
        }
        return;
      }
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(whole, kBuilds);
  const std::size_t peak = svc.status_bytes("VmHWM");
  const double growth = peak > before ? static_cast<double>(peak - before) / 1048576.0 : 0.0;
  std::printf("%d different manifests of %.1f MiB read slowly at once (%d asked again): peak growth %.1f MiB\n",
              kBuilds, manifest.size() / 1048576.0, busy.load(), growth);
  // The answers kept (64 MiB) and a few made or sent in their slots: well
  // below every answer held at once (some 300 MiB).
  EXPECT_LT(growth, 200.0);
  ASSERT_TRUE(svc.running());
}

// A client that takes in its answer at `rate` bytes a second from the start
// (catching up when it was kept from reading) until it is stopped.
class SteadyReader {
 public:
  SteadyReader(int fd, std::size_t rate) : fd_(fd), thread_([this, rate] { read(rate); }) {}
  ~SteadyReader() { stop(); }
  SteadyReader(const SteadyReader&) = delete;
  SteadyReader& operator=(const SteadyReader&) = delete;

  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool ended() const { return ended_; }
  void wait_for_first_bytes() const {
    while (taken_ == 0 && !ended_) std::this_thread::sleep_for(10ms);
  }

 private:
  void read(std::size_t rate) {
    std::vector<char> buffer(16 << 10);
    const auto begun = std::chrono::steady_clock::now();
    std::size_t taken = 0;
    while (!stopping_) {
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        ended_ = true;
        return;
      }
      taken += static_cast<std::size_t>(n);
      taken_ = taken;
      std::this_thread::sleep_until(begun + std::chrono::microseconds(taken * 1'000'000 / rate));
    }
  }

  int fd_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ended_{false};
  std::atomic<std::size_t> taken_{0};
  std::thread thread_;
};

// Clients that ask for manifests whose answers are not kept (the budget is
// full of answers being read) and never read them, each holding a slot of
// the large bodies: another large manifest asked for is answered once the
// client that has taken nothing for longest is ended, and a client reading
// such an answer at the same time is not ended.
TEST(ManifestAnswerSlotsTest, manifests_no_one_reads_give_their_slots_to_a_newcomer_and_a_reader_keeps_its_own) {
  testing::ServiceProgram svc(VELMARIX_LOCAL_SERVICE_EXE);
  ASSERT_TRUE(svc.started());
  const auto db_file = svc.data_dir() / "velmarix.db";
  const std::string seeded = seeded_demo_build(db_file);
  ASSERT_FALSE(seeded.empty());
  // Answers of some 15.5 MiB: four fill the budget of answers kept.
  constexpr int kKept = 4;
  constexpr int kHolders = 3;
  const std::string manifest = large_manifest(14u << 20);
  const std::vector<std::string> builds = copies_of_build(db_file, seeded, kKept + kHolders + 2, manifest);
  const std::string token = svc.access_token(kAdminEmail);
  ASSERT_FALSE(token.empty());
  const auto request = [&](const std::string& build) {
    return "GET /v1/builds/" + build + "/manifest HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
           "\r\n\r\n";
  };
  const int port = testing::port_of(svc.api_base());
  // 256 KiB a second: four times an answer's least rate, and a minute for
  // each answer, far longer than the test.
  constexpr std::size_t kRate = 256u << 10;
  std::vector<int> fds;
  const auto steady_reader = [&](const std::string& build) {
    fds.push_back(testing::connect_loopback(port, 120s, 64 << 10));
    testing::send_text(fds.back(), request(build));
    auto reader = std::make_unique<SteadyReader>(fds.back(), kRate);
    reader->wait_for_first_bytes();
    return reader;
  };
  // Kept answers, each held by a reader; then, with the budget full, as many
  // answers held each in a slot by a client that never reads it as the
  // slots left beside one reader's.
  std::vector<std::unique_ptr<SteadyReader>> kept;
  for (int i = 0; i < kKept; ++i) kept.push_back(steady_reader(builds[i]));
  std::vector<std::unique_ptr<testing::NonReaders>> holders;
  for (int i = 0; i < kHolders; ++i) {
    holders.push_back(std::make_unique<testing::NonReaders>(port, request(builds[kKept + i]), 1));
    holders.back()->wait_for_answers();
    ASSERT_EQ(holders.back()->count("HTTP/1.1 200"), 1);
  }
  auto reader = steady_reader(builds[kKept + kHolders]);

  const auto asked = std::chrono::steady_clock::now();
  auto newcomer = svc.client().Get("/v1/builds/" + builds.back() + "/manifest",
                                   httplib::Headers{{"Authorization", "Bearer " + token}});
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  ASSERT_TRUE(newcomer);
  EXPECT_EQ(newcomer->status, 200) << newcomer->body.substr(0, 300);
  EXPECT_EQ(nlohmann::json::parse(newcomer->body, nullptr, false)["manifest"], manifest);
  int ended = 0;
  for (const auto& holder : holders) {
    pollfd p{holder->fds[0], POLLRDHUP, 0};
    ended += ::poll(&p, 1, 0) == 1 ? 1 : 0;
  }
  std::printf("a manifest asked with every slot held: answered %d in %.1f s; %d of %d holders ended\n",
              newcomer->status, took, ended, kHolders);
  EXPECT_GE(ended, 1);
  reader->stop();
  EXPECT_FALSE(reader->ended());
  for (auto& k : kept) {
    k->stop();
    EXPECT_FALSE(k->ended());
  }
  for (int fd : fds) ::close(fd);
  ASSERT_TRUE(svc.running());
}

}  // namespace
}  // namespace velmarix::local_service
