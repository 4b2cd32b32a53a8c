/*
 * Tests the loopback sign-in from both ends: start_sign_in opens the port and builds the page
 * address, a std::async thread runs wait_for_sign_in, and the test thread plays the browser
 * through send_raw, writing raw request bytes and reading the reply. Each test makes its own
 * PendingSignIn, so each listens on a fresh loopback port. The last test runs the whole flow: a
 * script on PATH records the address the client opens, and a FakeService checks the verifier
 * against the challenge when the code is exchanged. The descriptor scan of /proc/self/fd and the
 * shell script assume a Linux-like system.
 */
#include "service/sign_in.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>

#include <asio.hpp>
#include <future>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/base64.hpp"
#include "base/percent_encoding.hpp"
#include "service/testing/api_fixture.hpp"
#include "service/tokens.hpp"
#include "platform/testing/program_file.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::service {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

TEST(Pkce, challenge_is_the_rfc7636_example) {
  // RFC 7636 appendix B.
  auto digest = pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(base::encode_base64url(digest), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // 48 random bytes encode to 48 / 3 × 4 = 64 unpadded base64url characters, and 24 bytes to 32,
  // the lengths PendingSignIn's comments give for the verifier and the state.
  auto token = random_token(48);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 64u);
  // Only the base64url alphabet may appear; a '+', '/' or '=' would mean the standard alphabet or
  // padding.
  EXPECT_EQ(token->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(random_token(24)->size(), 32u);
}

TEST(SignIn, page_address_carries_challenge_state_and_redirect) {
  // start_sign_in's loop strips all three trailing slashes, so the expected address has exactly
  // one slash before /auth.
  auto a = start_sign_in("https://web.example///", "0f8fad5b-d9cb-469f-a165-70867728950e", "launcher");
  ASSERT_TRUE(a);
  auto digest = pkce_challenge(a->code_verifier);
  // The expected address is rebuilt from the verifier the pending sign-in holds, so this checks
  // that the challenge sent is that verifier's digest; the redirect's ':' and '/' are expected as
  // %3A and %2F.
  std::string expected =
      "https://web.example/auth/client?install_id=0f8fad5b-d9cb-469f-a165-70867728950e"
      "&code_challenge=" +
      base::encode_base64url(digest) + "&code_challenge_method=S256&state=" + a->state +
      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + std::to_string(a->port) + "%2Fcb&client=launcher";
  EXPECT_EQ(a->url, expected);
  EXPECT_EQ(a->code_verifier.size(), 64u);
  EXPECT_EQ(a->state.size(), 32u);
  // The first listener still holds its port, so binding to port 0 must give another one, and the
  // state is drawn fresh.
  auto b = start_sign_in("https://web.example", "id", "launcher");
  ASSERT_TRUE(b);
  EXPECT_NE(a->port, b->port);
  EXPECT_NE(a->state, b->state);
}

TEST(SignIn, reply_declares_its_exact_length_and_closes) {
  std::string reply = http_reply("404 Not Found", "Not found.");
  // The body starts after the blank line that ends the headers; Content-Length must equal its
  // exact byte count.
  auto body_at = reply.find("\r\n\r\n") + 4;
  std::string body = reply.substr(body_at);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_NE(reply.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
  EXPECT_NE(body.find("<h1 style=\"font-size:20px\">Not found.</h1>"), std::string::npos);
}

// Plays the browser: sends raw bytes to the loopback port and reads the answer.
// A request the listener refuses unread may be reset before it is all sent,
// which reads as no answer.
std::string send_raw(std::uint16_t port, const std::string& bytes) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::address_v4::loopback(), port});
  std::error_code ec;
  asio::write(s, asio::buffer(bytes), ec);
  // Shutting the send side gives the listener an end of file, which read_connection answers from
  // whatever arrived, so lines without a newline, even an empty one, still get a verdict.
  if (!ec) s.shutdown(asio::socket_base::shutdown_send, ec);
  std::string answer;
  std::array<char, 4096> buf;
  // Any error, end of file included, ends the loop; a connection closed or reset unanswered yields
  // an empty answer.
  while (true) {
    auto n = s.read_some(asio::buffer(buf), ec);
    if (ec) break;
    answer.append(buf.data(), n);
  }
  return answer;
}

// An empty answer has no CRLF, so its status is the empty string.
std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST(SignIn, answers_foreign_and_bad_callbacks_and_keeps_waiting_for_the_right_one) {
  auto pending = start_sign_in("http://web", "id", "launcher");
  ASSERT_TRUE(pending);
  // With no cancel flag, only a code, an error value or the 120 s limit ends this wait.
  auto result = std::async(std::launch::async, [&] { return wait_for_sign_in(*pending, 120s, nullptr); });
  const std::string s = pending->state;
  struct Case {
    std::string line, status;
  };
  // The target must begin with exactly "/cb?", case included, and parameter names match exactly,
  // so "Code" is ignored; a missing or empty code gets 400. Lines with fewer than two pieces,
  // invalid UTF-8, or 9000 bytes with no newline within the 8192 cap are closed with no reply.
  const Case cases[] = {
      {"GET /favicon.ico HTTP/1.1\r\n", "HTTP/1.1 404 Not Found"},
      {"GET /cb HTTP/1.1\r\n", "HTTP/1.1 404 Not Found"},
      {"GET /CB?code=x&state=" + s + " HTTP/1.1\r\n", "HTTP/1.1 404 Not Found"},
      {"GET /cb?code=abc HTTP/1.1\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /cb?code=abc&state=other HTTP/1.1\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /cb?code=&state=" + s + " HTTP/1.1\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /cb?Code=x&state=" + s + " HTTP/1.1\r\n", "HTTP/1.1 400 Bad Request"},
      {"ONEWORD\r\n", ""},
      {"\r\n", ""},
      {"", ""},
      {"GET /cb?state=" + s + "&code=\xff HTTP/1.1\r\n", ""},  // not UTF-8
      {std::string(9000, 'a'), ""},                            // no line within the cap
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_of(send_raw(pending->port, c.line)), c.status) << c.line.substr(0, 60);
  }
  // None of the cases above may have ended the wait.
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  // parse_query keeps the last value of a repeated name, percent-decoded: "the%20code" becomes
  // "the code".
  auto answer = send_raw(pending->port, "GET /cb?code=first&code=the%20code&state=" + s + " HTTP/1.1\r\n");
  EXPECT_EQ(status_of(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("Signed in. You can close this tab and return to Velmarix."), std::string::npos);
  auto code = result.get();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, "the code");
}

TEST(SignIn, an_error_value_wins_over_a_code) {
  auto pending = start_sign_in("http://web", "id", "launcher");
  ASSERT_TRUE(pending);
  auto result = std::async(std::launch::async, [&] { return wait_for_sign_in(*pending, 120s, nullptr); });
  // A bare '\n' ends the line as well. answer_request_line looks at error before code, so the
  // error value wins although a code is present.
  auto answer = send_raw(pending->port, "GET /cb?code=x&error=access_denied&state=" + pending->state + " HTTP/1.1\n");
  EXPECT_NE(answer.find("Sign-in was cancelled. You can close this tab."), std::string::npos);
  auto code = result.get();
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().message(), "authentication required: sign-in refused: access_denied");
}

TEST(SignIn, cancel_and_time_limit_end_the_wait_even_while_a_connection_drips) {
  auto pending = start_sign_in("http://web", "id", "launcher");
  ASSERT_TRUE(pending);
  // A zero limit puts the deadline at the call's start, so the wait times out at its first check
  // or after one poll.
  auto limited = wait_for_sign_in(*pending, 0s, nullptr);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().message(), "authentication required: sign-in was not completed in the browser in time");

  // A local process that opens a connection and sends a partial line must not
  // hold the wait: the cancel flag is looked at while reading.
  std::atomic<bool> cancel = false;
  asio::io_context io;
  asio::ip::tcp::socket dripper(io);
  dripper.connect({asio::ip::address_v4::loopback(), pending->port});
  // This partial line has no newline, so read_connection keeps reporting it incomplete, and it
  // would stay open until its own 5 s deadline.
  asio::write(dripper, asio::buffer(std::string("GET /cb?sta")));
  auto started = std::chrono::steady_clock::now();
  auto result = std::async(std::launch::async, [&] { return wait_for_sign_in(*pending, 60s, &cancel); });
  std::this_thread::sleep_for(300ms);
  // Each pass of the wait looks at the flag first, and reading the dripper returns at would_block,
  // so the cancel is seen within about one 10 ms poll.
  cancel = true;
  // The dripping connection stays open until the wait has come back.
  const bool came_back = result.wait_for(120s) == std::future_status::ready;
  dripper.close();
  ASSERT_TRUE(came_back) << "a read of the dripping connection held the wait";
  auto outcome = result.get();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().is<content::DepotError::Cancelled>());
  // A read that held the wait would end at the connection's own deadline,
  // 5 s from when the wait took it: the one bound a cancel is held to.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(SignIn, idle_local_connections_ahead_of_the_browser_do_not_hold_its_callback) {
  auto pending = start_sign_in("http://web", "id", "launcher");
  ASSERT_TRUE(pending);
  // Twenty connections that never send a byte, each allowed 5 s: served one
  // after the other they would outlast the minute this wait may take.
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> idle;
  // Twenty stays under kMaxConnections (64), so all are accepted and polled side by side.
  for (int i = 0; i < 20; ++i) {
    idle.emplace_back(io);
    idle.back().connect({asio::ip::address_v4::loopback(), pending->port});
  }
  auto result = std::async(std::launch::async, [&] { return wait_for_sign_in(*pending, 60s, nullptr); });
  // The browser's connection is accepted alongside the idle ones and answered as soon as its line
  // is complete.
  auto answer = send_raw(pending->port, "GET /cb?code=c0de&state=" + pending->state + " HTTP/1.1\r\n");
  EXPECT_EQ(status_of(answer), "HTTP/1.1 200 OK");
  auto code = result.get();
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(*code, "c0de");
}

TEST(SignIn, the_listening_port_is_not_inherited_by_the_browser_the_client_starts) {
  auto pending = start_sign_in("http://web", "id", "launcher");
  ASSERT_TRUE(pending);
  int found = 0;
  // getsockname fails on descriptors that are not sockets, and those are skipped; no connection
  // has been accepted yet, so only the listener can be bound to this port.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET)
      continue;
    if (ntohs(address.sin_port) != pending->port) continue;
    ++found;
    // close_on_exec in start_sign_in sets this flag before the port is bound.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  }
  EXPECT_EQ(found, 1);
}

TEST(OpenUrl, refuses_everything_but_web_addresses) {
  for (const char* address : {"HTTP://x", "ftp://x", "mailto:a@b", "file:///etc/passwd", "", "javascript:x"}) {
    auto r = open_url(address);
    ASSERT_FALSE(r) << address;
    EXPECT_EQ(r.error().message(), "only web addresses can be opened");
  }
}

// The value of `key` in an address's query, decoded.
std::string query_value(const std::string& url, const std::string& key) {
  // A name matches only when followed by '=', so "state" never matches "statex"; a missing key and
  // an empty value both give "".
  std::string query = url.substr(url.find('?') + 1);
  for (std::size_t start = 0; start <= query.size();) {
    std::size_t end = std::min(query.find('&', start), query.size());
    std::string piece = query.substr(start, end - start);
    if (piece.starts_with(key + "=")) return base::percent_decode(piece.substr(key.size() + 1));
    start = end + 1;
  }
  return "";
}

// Puts a stand-in for the desktop's default handler first on PATH; it writes
// the one argument it was given to `record`.
class FakeDefaultHandler {
 public:
  explicit FakeDefaultHandler(const fs::path& folder) : record_(folder / "opened.txt") {
    fs::path script = folder / "xdg-open";
    // The script writes a .tmp file and renames it, so opened() sees the record only once it is
    // complete.
    platform::testing::write_program(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record_.string() + ".tmp' && mv '" +
                                                 record_.string() + ".tmp' '" + record_.string() + "'\n");
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", (folder.string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeDefaultHandler() { ::setenv("PATH", old_path_.c_str(), 1); }

  std::string opened() const {
    // Polls every 10 ms for up to 120 s; if the record never appears, the read gives an empty
    // string.
    for (auto until = std::chrono::steady_clock::now() + 120s;
         !fs::exists(record_) && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(10ms);
    }
    std::ifstream in(record_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path record_;
  std::string old_path_;
};

// The whole browser sign-in against the fake service, with the test playing
// the browser: it takes the address the client handed to the desktop's
// default handler, comes back to the loopback callback, and the fake service
// checks the PKCE pair when the code is exchanged.
TEST(SignInFlow, browser_returns_a_code_that_the_service_exchanges_against_the_pkce_challenge) {
  platform::testing::TempDir tmp;
  FakeDefaultHandler handler(tmp.path());
  FakeService service;
  auto store = std::make_shared<MemoryTokenStore>();
  auto api = client_for(service, stored(store));

  std::string challenge_seen;
  // challenge_seen is captured by reference and filled from the opened address before any exchange
  // reaches this handler.
  service.handle("POST", "/v1/auth/client/token", [&](const RecordedRequest& r) {
    auto body = nlohmann::json::parse(r.body);
    auto digest = pkce_challenge(body.at("code_verifier").get<std::string>());
    if (body.at("code") != "c0de" || base::encode_base64url(digest) != challenge_seen) {
      return FakeAnswer::error(400, "invalid_grant", "PKCE check failed");
    }
    return FakeAnswer::json(200, token_answer("access-1", "refresh-1", 3600));
  });

  // The trailing slash is stripped, so the opened address starts with the bare base URL.
  auto pending = start_sign_in(service.base_url() + "/", "0f8fad5b-d9cb-469f-a165-70867728950e", "launcher");
  ASSERT_TRUE(pending);
  ASSERT_TRUE(open_url(pending->url));
  const std::string opened = handler.opened();
  ASSERT_EQ(opened, pending->url);
  EXPECT_TRUE(opened.starts_with(service.base_url() + "/auth/client?install_id="));
  EXPECT_EQ(query_value(opened, "code_challenge_method"), "S256");
  EXPECT_EQ(query_value(opened, "client"), "launcher");
  // Only the challenge leaves the client; the verifier must not appear in the address.
  EXPECT_EQ(opened.find(pending->code_verifier), std::string::npos);
  challenge_seen = query_value(opened, "code_challenge");

  auto code = std::async(std::launch::async, [&] { return wait_for_sign_in(*pending, 120s, nullptr); });
  const std::string redirect = query_value(opened, "redirect_uri");
  ASSERT_EQ(redirect, "http://127.0.0.1:" + std::to_string(pending->port) + "/cb");
  // The state is taken from the address the browser received; "c0de" is the code the fake service
  // accepts.
  auto page = send_raw(pending->port, "GET /cb?state=" + query_value(opened, "state") + "&code=c0de HTTP/1.1\r\n");
  EXPECT_NE(page.find("Signed in."), std::string::npos);
  auto got = code.get();
  ASSERT_TRUE(got) << got.error().message();

  auto tokens = exchange_code(*api, *got, pending->code_verifier);
  ASSERT_TRUE(tokens) << tokens.error().message();
  EXPECT_EQ(tokens->access_token, "access-1");
  EXPECT_TRUE(is_signed_in(*api));
  auto kept = store->load(AskUser::no);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->refresh_token, "refresh-1");

  // A verifier that does not belong to the challenge is refused by the service.
  auto wrong = exchange_code(*api, "c0de", std::string(64, 'x'));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), content::DepotError::Kind::Server);
}

}  // namespace
}  // namespace velmarix::service
