/*
 * Tests for the service's API client, each run against a FakeService that answers on a local
 * address and records every request it is sent. A test gives a route its answer with set, which
 * answers every request the same way, or with push, which adds answers the route gives in turn. It
 * then builds a client with new_api_client or testing::client_for and calls get_me, get_meta,
 * dev_login, request_json or request_text. Finally it checks both the result or DepotError kind
 * and what the service saw: targets, headers, bodies, counts and times. Together the tests pin
 * down URL policy, error mapping, retries, token refresh and transport failures.
 */
#include "service/api_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "service/endpoints.hpp"
#include "service/testing/api_fixture.hpp"
#include "service/tokens.hpp"

namespace velmarix::service {
namespace {

using testing::describe;
using testing::FakeAnswer;
using testing::FakeService;
using testing::MemoryTokenStore;

// An expiry far enough ahead that a stored access token counts as still valid, so the first
// request carries it rather than refreshing first.
constexpr std::uint64_t kFarFuture = 4'000'000'000;

TEST(CheckServerUrl, accepts_only_https_and_local_http) {
  const std::pair<const char*, bool> cases[] = {
      {"https://api.example.com", true},
      {"https://anything at all", true},
      {"http://localhost", true},
      {"http://localhost:8787/v1", true},
      {"http://127.0.0.1:3000", true},
      {"http://127.0.0.1?x", true},
      {"http://[::1]", true},
      {"http://[::1]:8787/path", true},
      {"http://user@localhost", false},
      {"http://localhost@evil.example", false},
      {"http://localhost.evil.example", false},
      {"http://localhostx:80", false},
      {"http://[::2]:80", false},
      {"HTTP://localhost", false},
      {"HTTPS://api.example.com", false},
      {"ftp://localhost", false},
      {"http://api.example.com", false},
      {"", false},
  };
  // Each refusal must carry the same message. Streaming the url into each expectation names the
  // failing case.
  for (const auto& [url, ok] : cases) {
    auto r = check_server_url(url);
    EXPECT_EQ(r.has_value(), ok) << url;
    if (!r) {
      EXPECT_EQ(r.error().message(), "refusing a connection that is neither https nor local") << url;
    }
  }
}

// An empty credential set means the client sends no Authorization header at all.
TEST(NewApiClient, refuses_remote_http_and_strips_every_trailing_slash) {
  auto refused = new_api_client("http://api.example.com", "ua", {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<content::DepotError::Other>());

  FakeService service;
  service.set("GET", "/v1/me", FakeAnswer::json(200, R"({"id":"u"})"));
  auto client = new_api_client(service.base_url() + "//", "velmarix-client/1.2.3", {});
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)->base(), service.base_url());
  ASSERT_TRUE(get_me(**client));
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/me");
  EXPECT_EQ(seen[0].header("User-Agent"), "velmarix-client/1.2.3");
  EXPECT_FALSE(seen[0].header("Authorization"));
}

// The body was built as diagnostics, analytics, ads, yet arrives as ads, analytics, diagnostics
// with no whitespace. That is the key order nlohmann::json's default object keeps, dumped
// compactly.
TEST(Request, sends_bearer_token_and_compact_sorted_json_body) {
  FakeService service;
  service.set("PUT", "/v1/me/consent", FakeAnswer::json(200, R"({"ok":true})"));
  auto client = testing::client_for(service, {Credentials::Token{"fixed"}});
  auto answer = request_json(*client, "PUT", "/v1/me/consent",
                             nlohmann::json{{"diagnostics", true}, {"analytics", true}, {"ads", false}});
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ((*answer)["ok"], true);
  auto r = service.requests().at(0);
  EXPECT_EQ(r.header("Authorization"), "Bearer fixed");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, R"({"ads":false,"analytics":true,"diagnostics":true})");
}

// The table fixes how a failed answer becomes an error. Code and message are taken only from an
// "error" object whose "code" is a string; a non-string code or a missing one gives "http_error"
// with an empty message. A non-string message alone becomes empty. Any body the strict reader
// rejects, such as trailing bytes after a NUL, a BOM or a repeated key, drops both. A 401 becomes
// Auth with the message, or "sign in first" when none is readable. Control characters each become
// a space, so "\r\n" gives two, while bidi controls are removed outright.
TEST(Request, maps_error_answers_to_auth_or_server) {
  struct Case {
    int status;
    std::string body;
    content::DepotError expected;
  };
  const Case cases[] = {
      {500, "<html>oops</html>", content::DepotError::Server{500, "http_error", ""}},
      {400, R"({"error":{"message":"no code"}})", content::DepotError::Server{400, "http_error", ""}},
      {400, R"({"error":{"code":7,"message":"m"}})", content::DepotError::Server{400, "http_error", ""}},
      {400, R"({"error":"flat"})", content::DepotError::Server{400, "http_error", ""}},
      {409, R"({"error":{"code":"conflict","message":5}})", content::DepotError::Server{409, "conflict", ""}},
      {503, R"({"error":{"code":"down","message":"maintenance"},"x":1})",
       content::DepotError::Server{503, "down", "maintenance"}},
      {302, "", content::DepotError::Server{302, "http_error", ""}},
      {400, std::string(R"({"error":{"code":"bad_thing","message":"m"}})") + '\0' + R"({"garbage":)",
       content::DepotError::Server{400, "http_error", ""}},
      {401, std::string(R"({"error":{"code":"unauthorized","message":"token revoked"}})") + '\0',
       content::DepotError::Auth{"sign in first"}},
      {401, R"({"error":{"code":"unauthorized","message":"token revoked"}})",
       content::DepotError::Auth{"token revoked"}},
      {401, "", content::DepotError::Auth{"sign in first"}},
      // The strict reader's rules: no byte-order mark, no key given twice.
      {400,
       "\xEF\xBB\xBF"
       R"({"error":{"code":"bad_thing","message":"m"}})",
       content::DepotError::Server{400, "http_error", ""}},
      {400, R"({"error":{"code":"bad_thing","code":"other_thing","message":"m"}})",
       content::DepotError::Server{400, "http_error", ""}},
      {400, R"({"error":{"code":"bad_thing","message":"m"},"error":{"code":"x"}})",
       content::DepotError::Server{400, "http_error", ""}},
      // Control characters never reach the shown text: NUL, CR/LF, ESC, DEL and C1.
      {400, R"({"error":{"code":"bad\u001b[2J","message":"one\u0000two\r\nthree\u001b[31m\u007f\u0085"}})",
       content::DepotError::Server{400, "bad [2J", "one two  three [31m  "}},
      // Nor do the bidi controls, which would show the words in another order.
      {400, R"({"error":{"code":"bad\u202e","message":"open \u202egpj.exe\u202c or \u2066this\u2069"}})",
       content::DepotError::Server{400, "bad", "open gpj.exe or this"}},
      {401, R"({"error":{"code":"unauthorized","message":"token\nrevoked"}})",
       content::DepotError::Auth{"token revoked"}},
  };
  FakeService service;
  auto client = testing::client_for(service);
  // One service serves every case; set replaces the previous case's answer for /v1/meta.
  for (const auto& c : cases) {
    service.set("GET", "/v1/meta", FakeAnswer::json(c.status, c.body));
    auto r = get_meta(*client);
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(describe(r.error()), describe(c.expected)) << c.status << " " << c.body << ": " << r.error().message();
  }
}

// Builds a 503 error answer with the given code, adding a Retry-After header only when a wait is
// given.
FakeAnswer busy(std::string_view code, std::optional<std::string> retry_after) {
  FakeAnswer a = FakeAnswer::error(503, code, "the service is busy with another change");
  if (retry_after) a.headers.emplace_back("Retry-After", *retry_after);
  return a;
}

// A 503 is asked again, at most twice, where a retry is safe: "service_busy"
// says nothing was written, whatever the method; any GET may be read again
// when the answer names a wait.
TEST(Request, a_busy_service_is_asked_again_where_that_is_safe) {
  const FakeAnswer ok = FakeAnswer::json(200, R"({"ok":true})");
  struct Case {
    const char* name;
    std::string method;
    std::vector<FakeAnswer> answers;
    std::size_t requests;
    bool ok;
  };
  // Traces: busy_three_times sends three requests, the first plus two retries, and fails before
  // the fourth, ok answer is reached. busy_without_a_wait still retries because the code is
  // "service_busy". A "maintenance" 503 to a POST is final at once. To a GET it is retried only
  // when Retry-After is present.
  const Case cases[] = {
      {"busy_twice_then_done", "POST", {busy("service_busy", "1"), busy("service_busy", "0"), ok}, 3, true},
      {"busy_three_times",
       "POST",
       {busy("service_busy", "0"), busy("service_busy", "0"), busy("service_busy", "0"), ok},
       3,
       false},
      {"busy_without_a_wait", "POST", {busy("service_busy", std::nullopt), ok}, 2, true},
      {"another_503_to_a_write", "POST", {busy("maintenance", "0"), ok}, 1, false},
      {"a_503_to_a_read_with_a_wait", "GET", {busy("maintenance", "0"), ok}, 2, true},
      {"a_503_to_a_read_without_a_wait", "GET", {busy("maintenance", std::nullopt), ok}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    auto client = testing::client_for(service);
    for (const auto& a : c.answers) service.push(c.method, "/v1/library", a);
    // A GET goes without a body; the writes send a small object so they are real writes.
    const auto body = c.method == "GET" ? std::nullopt : std::optional(nlohmann::json{{"game_id", "g"}});
    auto r = request_json(*client, c.method, "/v1/library", body);
    EXPECT_EQ(service.requests_to(c.method, "/v1/library").size(), c.requests);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "answered" : r.error().message());
    if (!c.ok) {
      const auto* server = r.error().get_if<content::DepotError::Server>();
      ASSERT_TRUE(server) << r.error().message();
      EXPECT_EQ(server->status, 503);
    }
  }
}

// The sign-in's exchange is a write the service promises it did not make.
TEST(Request, a_sign_in_met_by_a_busy_service_is_sent_again) {
  FakeService service;
  auto client = testing::client_for(service);
  service.push("POST", "/v1/dev/login", busy("service_busy", "0"));
  service.push("POST", "/v1/dev/login", FakeAnswer::json(200, testing::token_answer("a1", "r1", 3600)));
  auto r = dev_login(*client, "a@example.com", "install", "client");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->access_token, "a1");
  EXPECT_EQ(service.requests_to("POST", "/v1/dev/login").size(), 2u);
}

// The wait is bounded whatever the answer asks, and a cancel ends it.
TEST(Request, the_wait_for_a_busy_service_is_capped_and_cancellable) {
  // The first call meets a Retry-After of 3600 s yet completes.
  FakeService service;
  auto client = testing::client_for(service);
  service.push("POST", "/v1/library", busy("service_busy", "3600"));
  service.push("POST", "/v1/library", FakeAnswer::json(200, "{}"));
  ASSERT_TRUE(request_json(*client, "POST", "/v1/library", nlohmann::json::object()));
  const auto seen = service.requests_to("POST", "/v1/library");
  ASSERT_EQ(seen.size(), 2u);
  // The gap between the two requests shows the wait was held between 5 s and 60 s rather than the
  // hour asked for.
  EXPECT_GE(seen[1].at - seen[0].at, std::chrono::seconds(5));
  EXPECT_LT(seen[1].at - seen[0].at, std::chrono::seconds(60));

  // Every answer is now busy with a long wait, so the call would keep waiting until cancelled.
  service.set("POST", "/v1/library", busy("service_busy", "3600"));
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    // The two requests from the first call are still counted, so a count of 3 means the second
    // call's first request has arrived. The client is then waiting before its retry.
    while (service.requests_to("POST", "/v1/library").size() < 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cancel = true;
  });
  auto r = request_text(*client, "POST", "/v1/library", nlohmann::json::object(), kAnswerLimit, &cancel);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<content::DepotError::Cancelled>()) << r.error().message();
  // Three in total: the cancel ends the wait, and no retry is sent.
  EXPECT_EQ(service.requests_to("POST", "/v1/library").size(), 3u);
}

// The bearer token "secret" must not reach another address through a Location header.
TEST(Request, does_not_follow_redirects) {
  FakeService service, elsewhere;
  elsewhere.set("GET", "/v1/me", FakeAnswer::json(200, R"({"id":"x"})"));
  FakeAnswer redirect = FakeAnswer::json(307, "");
  redirect.headers.emplace_back("Location", elsewhere.base_url() + "/v1/me");
  service.set("GET", "/v1/me", redirect);
  auto client = testing::client_for(service, {Credentials::Token{"secret"}});
  auto r = get_me(*client);
  ASSERT_FALSE(r);
  // The 307 surfaces as a Server error with the generic code, since its empty body names none.
  EXPECT_EQ(describe(r.error()), describe(content::DepotError(content::DepotError::Server{307, "http_error", ""})));
  // The redirect target was never contacted.
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

// Both a 204 with no body and a 200 of only whitespace count as blank.
TEST(Request, blank_success_is_null_for_untyped_and_an_error_for_records) {
  FakeService service;
  auto client = testing::client_for(service);
  for (auto [status, body] : {std::pair{204, ""}, std::pair{200, " \r\n\t "}}) {
    service.set("POST", "/v1/telemetry", FakeAnswer::json(status, body));
    auto untyped = request_json(*client, "POST", "/v1/telemetry", nlohmann::json::object());
    ASSERT_TRUE(untyped) << untyped.error().message();
    // An untyped request turns a blank body into JSON null and succeeds.
    EXPECT_TRUE(untyped->is_null());
    service.set("GET", "/v1/me", FakeAnswer::json(status, body));
    auto typed = get_me(*client);
    ASSERT_FALSE(typed);
    // A typed call reads that null as its record and fails with Other, naming the expected struct.
    EXPECT_TRUE(typed.error().is<content::DepotError::Other>());
    EXPECT_TRUE(typed.error().message().starts_with(
        "unexpected answer from the server: invalid type: null, expected struct Me"))
        << typed.error().message();
  }
}

TEST(Request, undecodable_and_oversized_answers_are_refused) {
  FakeService service;
  auto client = testing::client_for(service);
  service.set("GET", "/v1/me", FakeAnswer::json(200, R"({"email":"a@b"})"));
  auto missing = get_me(*client);
  ASSERT_FALSE(missing);
  // A record field without a default, here id, must be present; email alone is not enough.
  EXPECT_TRUE(missing.error().message().starts_with("unexpected answer from the server: missing field `id`"));

  // The body is kAnswerLimit + 1 spaces. It would be blank, and so null, if read, but it is
  // refused for its size first.
  service.set("GET", "/v1/big", FakeAnswer::json(200, std::string(kAnswerLimit + 1, ' ')));
  auto big = request_json(*client, "GET", "/v1/big", std::nullopt);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "unexpected answer from the server: the answer is larger than allowed");
}

// Sequence: the stored token "old" gets a 401, one refresh with "r1" yields "new", and the request
// is repeated once with it.
TEST(Request, a_401_with_cached_tokens_refreshes_once_and_repeats_once) {
  FakeService service;
  auto store = std::make_shared<MemoryTokenStore>(StoredTokens{"old", kFarFuture, "r1"});
  auto client = testing::client_for(service, testing::stored(store));
  service.set("POST", "/v1/auth/client/refresh", FakeAnswer::json(200, testing::token_answer("new", "r2", 3600)));
  service.push("GET", "/v1/me", FakeAnswer::error(401, "unauthorized", "expired"));
  service.push("GET", "/v1/me", FakeAnswer::json(200, R"({"id":"u-1"})"));
  auto me = get_me(*client);
  ASSERT_TRUE(me) << me.error().message();
  auto calls = service.requests_to("GET", "/v1/me");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer old");
  EXPECT_EQ(calls[1].header("Authorization"), "Bearer new");
  EXPECT_EQ(service.requests_to("POST", "/v1/auth/client/refresh").size(), 1u);

  // A second 401 after the forced refresh is the answer.
  service.set("GET", "/v1/me", FakeAnswer::error(401, "unauthorized", "still no"));
  service.clear_requests();
  auto again = get_me(*client);
  ASSERT_FALSE(again);
  EXPECT_EQ(describe(again.error()), describe(content::DepotError(content::DepotError::Auth{"still no"})));
  // Two requests and one more refresh: the 401 that follows the forced refresh is final, not
  // refreshed again.
  EXPECT_EQ(service.requests_to("GET", "/v1/me").size(), 2u);
  EXPECT_EQ(service.requests_to("POST", "/v1/auth/client/refresh").size(), 1u);
}

// No credentials, a fixed token and an empty store all leave nothing to refresh with. So each
// sends exactly one request, and the empty 401 body gives "sign in first".
TEST(Request, a_401_without_cached_tokens_fails_at_once) {
  FakeService service;
  service.set("GET", "/v1/me", FakeAnswer::json(401, ""));
  auto empty_store = std::make_shared<MemoryTokenStore>();
  const Credentials cases[] = {{}, {Credentials::Token{"t"}}, testing::stored(empty_store)};
  for (const auto& creds : cases) {
    service.clear_requests();
    auto client = testing::client_for(service, creds);
    auto r = get_me(*client);
    ASSERT_FALSE(r);
    EXPECT_EQ(describe(r.error()), describe(content::DepotError(content::DepotError::Auth{"sign in first"})));
    EXPECT_EQ(service.request_count(), 1u);
  }
}

// Where no keyring answers, the token store cannot be read. The service's
// metadata, which it gives anyone, is still asked for, without a token; a
// request that needs one fails with the store's own error, unsent. With the
// store readable the metadata carries the token as every request does.
TEST(Request, a_token_store_that_cannot_be_read_holds_back_only_what_needs_a_token) {
  FakeService service;
  service.set("GET", "/v1/meta", FakeAnswer::json(200, R"({"env":"local","simulated":[]})"));
  service.set("GET", "/v1/me", FakeAnswer::json(200, R"({"id":"u-1"})"));
  service.set("POST", "/v1/events", FakeAnswer::json(200, "{}"));
  auto store = std::make_shared<MemoryTokenStore>(StoredTokens{"a", kFarFuture, "r"});
  const content::DepotError unreadable =
      content::DepotError::Other{"credential vault unavailable: no Secret Service on the session bus"};

  for (bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "store readable" : "store unreadable");
    service.clear_requests();
    // fail_load makes the store's load return this error, or succeed again when given nullopt.
    store->fail_load(readable ? std::nullopt : std::optional{unreadable});
    auto client = testing::client_for(service, testing::stored(store));

    auto meta = get_meta(*client);
    ASSERT_TRUE(meta) << describe(meta.error());
    EXPECT_EQ(meta->env, "local");
    auto asked = service.requests_to("GET", "/v1/meta");
    ASSERT_EQ(asked.size(), 1u);
    // With the store readable, meta carries "Bearer a"; without it, no Authorization header is
    // sent.
    EXPECT_EQ(asked[0].header("Authorization"), readable ? std::optional<std::string>{"Bearer a"} : std::nullopt);

    auto me = get_me(*client);
    auto events = request_json(*client, "POST", "/v1/events", nlohmann::json::object());
    if (readable) {
      EXPECT_TRUE(me);
      EXPECT_TRUE(events);
      continue;
    }
    ASSERT_FALSE(me);
    EXPECT_EQ(describe(me.error()), describe(unreadable));
    ASSERT_FALSE(events);
    EXPECT_EQ(describe(events.error()), describe(unreadable));
    // Only the meta request reached the service: me and events failed before sending.
    EXPECT_EQ(service.request_count(), 1u);
  }
}

TEST(Request, transport_failures_are_network_errors) {
  // A port that was free a moment ago refuses the connection.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port zero in the zeroed address lets bind pick a free loopback port; getsockname reads it
  // back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  // new_api_client succeeds here because a loopback http address is allowed; the failure only
  // comes when connecting.
  auto refused = new_api_client("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "ua", {});
  ASSERT_TRUE(refused);
  auto r = get_me(**refused);
  ASSERT_FALSE(r);
  EXPECT_EQ(describe(r.error()),
            describe(content::DepotError(content::DepotError::Network{"cannot reach the server"})));

  FakeService service;
  ApiClientOptions quick;
  // A 1.5 s request limit against a 30 s delay before the answer starts.
  quick.timeouts.request = std::chrono::milliseconds(1500);
  auto client = testing::client_for(service, {}, quick);
  FakeAnswer slow = FakeAnswer::json(200, R"({"id":"u"})");
  slow.delay = std::chrono::seconds(30);
  service.set("GET", "/v1/me", slow);
  auto late = get_me(*client);
  ASSERT_FALSE(late);
  EXPECT_EQ(describe(late.error()),
            describe(content::DepotError(content::DepotError::Network{"the server did not answer in time"})));

  FakeAnswer stalled = FakeAnswer::json(200, R"({"id":"u-1"})");
  // An answer that stops partway through is reported the same as one that never starts.
  stalled.stall_after = 4;
  service.set("GET", "/v1/me", stalled);
  auto stuck = get_me(*client);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(describe(stuck.error()),
            describe(content::DepotError(content::DepotError::Network{"the server did not answer in time"})));

  FakeAnswer closed;
  closed.close_without_answer = true;
  service.set("GET", "/v1/me", closed);
  auto dropped = get_me(*client);
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().is<content::DepotError::Network>());
  // A dropped connection gives a Network error whose message does not contain the server address.
  EXPECT_EQ(dropped.error().message().find(service.base_url()), std::string::npos) << dropped.error().message();
}

TEST(Request, the_time_limit_counts_again_for_the_body) {
  // The head arrives at once and the body trickles in within the limit for
  // each phase: a whole-request deadline would cut it off.
  FakeService service;
  ApiClientOptions quick;
  // Each phase has 3 s to spare for a loaded machine's late writes; the two
  // together take 2 s longer than the limit.
  quick.timeouts.request = std::chrono::milliseconds(8000);
  auto client = testing::client_for(service, {}, quick);
  FakeAnswer answer = FakeAnswer::json(200, R"({"id":"u-1","email":"e"})");
  answer.delay = std::chrono::milliseconds(5000);
  answer.piece = 8;
  answer.piece_delay = std::chrono::milliseconds(2500);
  service.set("GET", "/v1/me", answer);
  auto me = get_me(*client);
  ASSERT_TRUE(me) << me.error().message();
  // The email field arriving intact shows the whole body was read, not just its first piece.
  EXPECT_EQ(me->email, "e");
}

}  // namespace
}  // namespace velmarix::service
