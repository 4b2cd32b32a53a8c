#include "service/storage.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "service/testing/api_fixture.hpp"

namespace velmarix::service {
namespace {

using testing::FakeAnswer;
using testing::FakeService;

const std::string kChunk = "/storage/chunk-1?sig=secret";

std::vector<std::byte> stored_bytes(std::string_view s) {
  std::vector<std::byte> out(s.size());
  if (!s.empty()) std::memcpy(out.data(), s.data(), s.size());
  return out;
}

FakeAnswer closed() {
  FakeAnswer a;
  a.close_without_answer = true;
  return a;
}

FakeAnswer stalled_after(std::size_t bytes) {
  FakeAnswer a = FakeAnswer::bytes(200, "abcdef");
  a.stall_after = bytes;
  return a;
}

struct Storage {
  FakeService service;
  ApiClientPtr client = testing::client_for(service, {Credentials::Token{"api-token"}});
  std::string url = service.base_url() + kChunk;
};

TEST(StorageGet, answers_by_status_with_retries_for_transient_ones) {
  struct Case {
    std::string name;
    std::vector<FakeAnswer> answers;
    std::string result;  // "body:<text>", "refused" or an error message
    std::size_t attempts;
  };
  FakeAnswer cut = FakeAnswer::bytes(200, "partial");
  cut.announced_length = 100;
  const Case cases[] = {
      {"ok", {FakeAnswer::bytes(200, "data")}, "body:data", 1},
      {"not found", {FakeAnswer::bytes(404, "")}, "network error: storage answered 404", 1},
      {"redirect", {FakeAnswer::bytes(302, "")}, "network error: storage answered 302", 1},
      {"three 503",
       {FakeAnswer::bytes(503, ""), FakeAnswer::bytes(503, ""), FakeAnswer::bytes(503, "")},
       "network error: storage answered 503",
       3},
      {"500 then 200", {FakeAnswer::bytes(500, ""), FakeAnswer::bytes(200, "second")}, "body:second", 2},
      {"500 then 403", {FakeAnswer::bytes(500, ""), FakeAnswer::bytes(403, "")}, "refused", 2},
      {"401", {FakeAnswer::bytes(401, "")}, "refused", 1},
      {"408 then 429 then 200",
       {FakeAnswer::bytes(408, ""), FakeAnswer::bytes(429, ""), FakeAnswer::bytes(200, "x")},
       "body:x",
       3},
      // A connection closed at once is no stall: the download tries again
      // after three of them.
      {"closed three times then 200", {closed(), closed(), closed(), FakeAnswer::bytes(200, "late")}, "body:late", 4},
      {"cut body then whole", {cut, FakeAnswer::bytes(200, "whole")}, "body:whole", 2},
  };
  for (const auto& c : cases) {
    Storage s;
    for (const auto& a : c.answers) s.service.push("GET", kChunk, a);
    auto r = storage_get(*s.client, s.url, 1024);
    std::string got = !r    ? r.error().message()
                      : !*r ? "refused"
                            : "body:" + std::string(reinterpret_cast<const char*>((*r)->data()), (*r)->size());
    EXPECT_EQ(got, c.result) << c.name;
    auto seen = s.service.requests();
    EXPECT_EQ(seen.size(), c.attempts) << c.name;
    for (const auto& req : seen) EXPECT_FALSE(req.header("Authorization")) << c.name;
  }
}

TEST(StorageGet, pauses_400_then_800_ms_between_attempts) {
  Storage s;
  s.service.set("GET", kChunk, FakeAnswer::bytes(503, ""));
  ASSERT_FALSE(storage_get(*s.client, s.url, 10));
  auto seen = s.service.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_GE(seen[1].at - seen[0].at, std::chrono::milliseconds(400));
  EXPECT_GE(seen[2].at - seen[1].at, std::chrono::milliseconds(800));
}

// Failures that come sooner than a stall (a cut body, a connection closed
// without an answer, as a network that drops everything gives) are tried
// again until the download has waited as long as three stalled attempts
// take, and the wait is told until the end: three failures in a row are not
// the end of it.
TEST(StorageGet, failures_sooner_than_a_stall_are_waited_for_as_long_as_three_stalls) {
  FakeAnswer cut = FakeAnswer::bytes(200, "partial");
  cut.announced_length = 100;
  struct Case {
    const char* name;
    FakeAnswer answer;
    std::string error;
  };
  const Case cases[] = {
      {"cut_body", cut, "network error: download interrupted: "},
      {"closed_without_an_answer", closed(), "network error: Empty reply from server"},
  };
  constexpr auto kStall = std::chrono::milliseconds(1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Storage s;
    s.service.set("GET", kChunk, c.answer);
    std::vector<bool> told;
    const auto start = std::chrono::steady_clock::now();
    auto r = storage_get(*s.client, s.url, 1024, nullptr,
                         {.stall = kStall, .on_network_wait = [&](bool waiting) { told.push_back(waiting); }});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
    EXPECT_EQ(r.error().message().find("sig=secret"), std::string::npos);
    EXPECT_GE(took, 3 * kStall);
    EXPECT_GT(s.service.request_count(), 3u);
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(told.front());
    EXPECT_FALSE(told.back());
    // Between attempts the download waits for the network; only bytes that
    // arrive end the wait before the end.
    if (c.answer.close_without_answer) {
      EXPECT_EQ(told, (std::vector<bool>{true, false}));
    }
  }
}

// The stall bound ends an attempt once nothing arrived for that long, not
// seconds later (an average speed over the last seconds would let a burst
// before the stall hold the attempt open).
TEST(StorageGet, a_stalled_attempt_ends_at_its_bound) {
  Storage s;
  FakeAnswer burst = FakeAnswer::bytes(200, std::string(16384, 'x'));
  burst.stall_after = 8192;
  s.service.push("GET", kChunk, burst);
  s.service.push("GET", kChunk, FakeAnswer::bytes(200, "abcdef"));
  // Ten seconds, not two: counted from the request until the burst arrives,
  // a bound shorter than a loaded machine's fake service takes to send it
  // ends the first attempt before the burst (seen: 2 s).
  constexpr auto kStall = std::chrono::seconds(10);
  auto r = storage_get(*s.client, s.url, 1 << 20, nullptr, {.stall = kStall});
  ASSERT_TRUE(r && *r) << (r ? "refused" : r.error().message());
  const auto seen = s.service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_GE(seen[1].at - seen[0].at, kStall);
  // An average over five seconds runs on for five seconds past the bound: as
  // much as a loaded machine may add before the test tells the two apart.
  EXPECT_LT(seen[1].at - seen[0].at, kStall + std::chrono::seconds(5));
}

TEST(StorageGet, a_cancel_ends_the_wait_for_the_network) {
  Storage s;
  s.service.set("GET", kChunk, closed());
  std::atomic<bool> cancel{false}, returned{false};
  std::thread canceller([&] {
    while (s.service.request_count() < 4 && !returned) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cancel = true;
  });
  // With the usual 30 s bound the download would wait 90 s.
  const auto start = std::chrono::steady_clock::now();
  auto r = storage_get(*s.client, s.url, 100, &cancel);
  returned = true;
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<content::DepotError::Cancelled>()) << r.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(StorageGet, enforces_the_limit_before_and_while_reading) {
  constexpr std::uint64_t kLimit = 64;
  struct Case {
    std::string name;
    FakeAnswer answer;
    bool accepted;
  };
  FakeAnswer announced = FakeAnswer::bytes(200, std::string(kLimit + 1, 'a'));
  FakeAnswer announced_only = FakeAnswer::bytes(200, "");
  announced_only.announced_length = kLimit + 1;  // the body never comes: it must not be awaited
  FakeAnswer unannounced = FakeAnswer::bytes(200, std::string(kLimit + 1, 'a'));
  unannounced.chunked = true;
  FakeAnswer exact_unannounced = FakeAnswer::bytes(200, std::string(kLimit, 'a'));
  exact_unannounced.chunked = true;
  const Case cases[] = {
      {"exactly the limit", FakeAnswer::bytes(200, std::string(kLimit, 'a')), true},
      {"exactly the limit, chunked", exact_unannounced, true},
      {"announced one more", announced, false},
      {"announced one more, never sent", announced_only, false},
      {"unannounced one more", unannounced, false},
  };
  for (const auto& c : cases) {
    Storage s;
    s.service.set("GET", kChunk, c.answer);
    auto r = storage_get(*s.client, s.url, kLimit);
    if (c.accepted) {
      ASSERT_TRUE(r && *r) << c.name;
      EXPECT_EQ((*r)->size(), kLimit);
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), "integrity check failed: a stored chunk is larger than allowed") << c.name;
      EXPECT_EQ(s.service.request_count(), 1u) << c.name;
    }
  }
}

FakeAnswer held_head() {
  FakeAnswer a = FakeAnswer::bytes(200, "abcdef");
  a.delay = std::chrono::milliseconds(5000);
  return a;
}

TEST(StorageGet, a_transfer_without_progress_is_retried_and_waits_for_the_network_meanwhile) {
  struct Case {
    std::string name;
    std::vector<FakeAnswer> answers;
    bool ok;
    std::vector<bool> told;  // what the watcher heard, in order
  };
  const Case cases[] = {
      {"stall_in_the_body_then_answer", {stalled_after(2), FakeAnswer::bytes(200, "abcdef")}, true, {true, false}},
      {"stall_before_the_head_then_answer", {held_head(), FakeAnswer::bytes(200, "abcdef")}, true, {true, false}},
      {"no_answer_then_answer", {closed(), FakeAnswer::bytes(200, "abcdef")}, true, {true, false}},
      {"stall_then_storage_error_then_answer",
       {stalled_after(2), FakeAnswer::bytes(503, ""), FakeAnswer::bytes(200, "abcdef")},
       true,
       {true, false}},
      {"storage_errors_are_no_network_wait", {FakeAnswer::bytes(503, ""), FakeAnswer::bytes(200, "abcdef")}, true, {}},
      // The bytes each attempt receives before it stalls end the wait, until the next stall.
      {"stalls_every_time", {stalled_after(2), stalled_after(2), stalled_after(2)}, false, {true, false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    // The request timeout is long: only the stall bound can end a stalled attempt in time.
    ApiClientOptions patient;
    patient.timeouts.request = std::chrono::milliseconds(60'000);
    auto client = testing::client_for(service, {}, patient);
    for (const auto& a : c.answers) service.push("GET", kChunk, a);
    std::vector<bool> told;
    // Two seconds, not one: an answer that comes at once may reach a loaded
    // machine's client late by more than a second.
    StorageGetOptions options{.stall = std::chrono::milliseconds(2000),
                              .on_network_wait = [&](bool waiting) { told.push_back(waiting); }};
    auto r = storage_get(*client, service.base_url() + kChunk, 100, nullptr, options);
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(service.request_count(), c.answers.size());
    if (c.ok) {
      ASSERT_TRUE(r && *r) << (r ? "refused" : r.error().message());
      EXPECT_EQ((*r)->size(), 6u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "network error: download interrupted: operation timed out");
    }
  }
}

TEST(StorageGet, a_slow_but_steady_body_may_take_longer_than_the_request_timeout) {
  FakeService service;
  ApiClientOptions quick;
  quick.timeouts.request = std::chrono::milliseconds(2000);
  auto client = testing::client_for(service, {}, quick);
  // 3.6 s in all, a byte every 150 ms: never a second without one.
  FakeAnswer slow = FakeAnswer::bytes(200, std::string(24, 'x'));
  slow.piece = 1;
  slow.piece_delay = std::chrono::milliseconds(150);
  service.push("GET", kChunk, slow);
  // Two seconds, not one: on a loaded machine the fake service's writes, 150 ms
  // apart, may come late by much more than that.
  auto r = storage_get(*client, service.base_url() + kChunk, 100, nullptr, {.stall = std::chrono::milliseconds(2000)});
  ASSERT_TRUE(r && *r) << (r ? "refused" : r.error().message());
  EXPECT_EQ((*r)->size(), 24u);
  EXPECT_EQ(service.request_count(), 1u);
}

TEST(StorageGet, a_cancel_ends_the_transfer_in_flight_without_a_retry) {
  FakeService service;
  ApiClientOptions patient;
  patient.timeouts.request = std::chrono::milliseconds(120'000);
  auto client = testing::client_for(service, {}, patient);
  FakeAnswer stalled = FakeAnswer::bytes(200, "abcdef");
  stalled.stall_after = 2;
  service.set("GET", kChunk, stalled);
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    while (service.request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
  });
  auto r = storage_get(*client, service.base_url() + kChunk, 100, &cancel);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<content::DepotError::Cancelled>()) << r.error().message();
  EXPECT_EQ(service.request_count(), 1u);
}

TEST(StoragePut, stores_accepts_409_and_reports_refusals) {
  struct Case {
    std::vector<FakeAnswer> answers;
    std::string result;
    std::size_t attempts;
  };
  const Case cases[] = {
      {{FakeAnswer::bytes(201, "")}, "stored", 1},
      {{FakeAnswer::bytes(409, "")}, "stored", 1},
      {{FakeAnswer::bytes(403, "")}, "refused", 1},
      {{FakeAnswer::bytes(404, "")}, "network error: storage answered 404", 1},
      {{FakeAnswer::bytes(502, ""), closed(), FakeAnswer::bytes(200, "")}, "stored", 3},
      {{closed(), closed(), closed()}, "network error: Empty reply from server", 3},
  };
  const auto body = stored_bytes("zstd frame bytes");
  for (const auto& c : cases) {
    Storage s;
    for (const auto& a : c.answers) s.service.push("PUT", kChunk, a);
    auto r = storage_put(*s.client, s.url, body);
    EXPECT_EQ(!r ? r.error().message() : *r ? "stored" : "refused", c.result);
    auto seen = s.service.requests();
    ASSERT_EQ(seen.size(), c.attempts);
    for (const auto& req : seen) {
      EXPECT_EQ(req.body, "zstd frame bytes");
      EXPECT_FALSE(req.header("Authorization"));
      EXPECT_FALSE(req.header("Content-Type"));
    }
  }
}

TEST(StorageTransfers, refuse_remote_plain_http_before_sending) {
  Storage s;
  auto get = storage_get(*s.client, "http://storage.example.com/c?sig=1", 10);
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().message(), "refusing a connection that is neither https nor local");
  auto put = storage_put(*s.client, "http://storage.example.com/c?sig=1", stored_bytes("x"));
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().message(), "refusing a connection that is neither https nor local");
}

}  // namespace
}  // namespace velmarix::service
