/*
 * Tests the browser sign-in pieces: the percent coding and PKCE helpers that build the sign-in
 * page address, the HTTP reply of the loopback listener, and the listener itself, which the tests
 * drive by writing raw bytes to its port through send_raw. Each listener test calls start_sign_in
 * to get the port, state and verifier, then runs wait_for_sign_in on another thread before
 * connecting, so the wait and the requests overlap.
 */
#include "depot/sign_in.hpp"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <future>
#include <thread>

namespace velmarix::depot {
namespace {

using namespace std::chrono_literals;

TEST(PercentCoding, decodes_query_values_like_a_browser_sends_them) {
  struct Case {
    std::string in, out;
  };
  // Pairs of input and expected output: "+" becomes a space, escapes decode with either letter
  // case, and a "%" without two hex digits after it, as in "%zz", "x%4" or "100%", stays as
  // written.
  const Case cases[] = {
      {"a+b", "a b"},         {"%2B", "+"},           {"%41%42", "AB"},      {"%C3%A9", "\xc3\xa9"},
      {"%FF", "\xef\xbf\xbd"}, {"%zz", "%zz"},         {"x%4", "x%4"},        {"%", "%"},
      {"100%", "100%"},       {"%e2%82%ac", "\xe2\x82\xac"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(PercentCoding, encodes_everything_but_unreserved_bytes) {
  EXPECT_EQ(percent_encode("launcher"), "launcher");
  EXPECT_EQ(percent_encode("0f8fad5b-d9cb-469f-a165-70867728950e"), "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(percent_encode("A-z_0.9~"), "A-z_0.9~");
  EXPECT_EQ(percent_encode("http://127.0.0.1:5000/cb"), "http%3A%2F%2F127.0.0.1%3A5000%2Fcb");
  EXPECT_EQ(percent_encode("\xc3\xa9 "), "%C3%A9%20");
}

TEST(Pkce, challenge_is_the_rfc7636_example) {
  // RFC 7636 appendix B.
  auto digest = pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(base64url(digest.data(), digest.size()), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The lengths fit base64url without padding of that many bytes, at 4 characters per 3 bytes: 48
  // gives 64 and 24 gives 32, and every character comes from the URL-safe alphabet checked below.
  auto token = random_token(48);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 64u);
  EXPECT_EQ(token->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(random_token(24)->size(), 32u);
}

TEST(SignIn, page_address_carries_challenge_state_and_redirect) {
  // The base's trailing slashes collapse into one before "/auth/client", and the redirect is the
  // percent-encoded loopback callback on the listener's port.
  auto a = start_sign_in("https://web.example///", "0f8fad5b-d9cb-469f-a165-70867728950e", "launcher");
  ASSERT_TRUE(a);
  auto digest = pkce_challenge(a->code_verifier);
  std::string expected = "https://web.example/auth/client?install_id=0f8fad5b-d9cb-469f-a165-70867728950e"
                         "&code_challenge=" + base64url(digest.data(), digest.size()) +
                         "&code_challenge_method=S256&state=" + a->state +
                         "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + std::to_string(a->port) +
                         "%2Fcb&client=launcher";
  EXPECT_EQ(a->url, expected);
  EXPECT_EQ(a->code_verifier.size(), 64u);
  EXPECT_EQ(a->state.size(), 32u);
  auto b = start_sign_in("https://web.example", "id", "launcher");
  ASSERT_TRUE(b);
  // Each start takes its own port and state, so two pending sign-ins get separate listeners and
  // callbacks.
  EXPECT_NE(a->port, b->port);
  EXPECT_NE(a->state, b->state);
}

TEST(SignIn, reply_declares_its_exact_length_and_closes) {
  std::string reply = http_reply("404 Not Found", "Not found.");
  auto body_at = reply.find("\r\n\r\n") + 4;
  std::string body = reply.substr(body_at);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_NE(reply.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
  EXPECT_NE(body.find("<h1 style=\"font-size:20px\">Not found.</h1>"), std::string::npos);
}

// Plays the browser: sends raw bytes to the loopback port and reads the answer.
std::string send_raw(std::uint16_t port, const std::string& bytes) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::address_v4::loopback(), port});
  asio::write(s, asio::buffer(bytes));
  // Shutting the send side gives the listener end of file, so a request with no line end still
  // finishes; the loop then reads until the listener closes, which read_some reports as an error.
  s.shutdown(asio::socket_base::shutdown_send);
  std::string answer;
  std::error_code ec;
  std::array<char, 4096> buf;
  while (true) {
    auto n = s.read_some(asio::buffer(buf), ec);
    if (ec) break;
    answer.append(buf.data(), n);
  }
  return answer;
}

// An empty status means the connection closed with no reply at all.
std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST(SignIn, answers_foreign_and_bad_callbacks_and_keeps_waiting_for_the_right_one) {
  auto pending = start_sign_in("http://web", "id", "launcher");
  ASSERT_TRUE(pending);
  auto result = std::async(std::launch::async, [&] { return wait_for_sign_in(*pending, 20s, nullptr); });
  const std::string s = pending->state;
  struct Case {
    std::string line, status;
  };
  // Unknown paths, the case-differing "/CB" among them, get 404; a "/cb" callback with a missing,
  // mismatched or empty state or code, or with "Code" in place of "code", gets 400; a line that is
  // not a request, is empty, is not UTF-8 or is too long gets no reply. None of these ends the
  // wait.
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
  // Still pending after every refused request.
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  // With "code" repeated, the last value is taken and percent-decoded, giving "the code".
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
  auto result = std::async(std::launch::async, [&] { return wait_for_sign_in(*pending, 20s, nullptr); });
  // The line ends in a bare "\n", which the listener also accepts; the error parameter decides the
  // outcome although a code is present, and its value ends up in the error message.
  auto answer = send_raw(pending->port, "GET /cb?code=x&error=access_denied&state=" + pending->state + " HTTP/1.1\n");
  EXPECT_NE(answer.find("Sign-in was cancelled. You can close this tab."), std::string::npos);
  auto code = result.get();
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().message(), "authentication required: sign-in refused: access_denied");
}

TEST(SignIn, cancel_and_time_limit_end_the_wait_even_while_a_connection_drips) {
  auto pending = start_sign_in("http://web", "id", "launcher");
  ASSERT_TRUE(pending);
  auto limited = wait_for_sign_in(*pending, 0s, nullptr);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().message(), "authentication required: sign-in was not completed in the browser in time");

  // A local process that opens a connection and sends a partial line must not
  // hold the wait: the cancel flag is looked at while reading.
  std::atomic<bool> cancel = false;
  asio::io_context io;
  asio::ip::tcp::socket dripper(io);
  dripper.connect({asio::ip::address_v4::loopback(), pending->port});
  asio::write(dripper, asio::buffer(std::string("GET /cb?sta")));
  auto started = std::chrono::steady_clock::now();
  // The wait starts while the dripper's connection holds an unfinished line; the 3-second bound
  // below, against a 60-second limit, shows that setting the flag after 300 ms ended it.
  auto result = std::async(std::launch::async, [&] { return wait_for_sign_in(*pending, 60s, &cancel); });
  std::this_thread::sleep_for(300ms);
  cancel = true;
  auto outcome = result.get();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().is<DepotError::Cancelled>());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(OpenUrl, refuses_everything_but_web_addresses) {
  for (const char* address : {"HTTP://x", "ftp://x", "mailto:a@b", "file:///etc/passwd", "", "javascript:x"}) {
    auto r = open_url(address);
    ASSERT_FALSE(r) << address;
    EXPECT_EQ(r.error().message(), "only web addresses can be opened");
  }
}

}  // namespace
}  // namespace velmarix::depot
