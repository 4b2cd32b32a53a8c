// The whole browser sign-in against the fake service, with the test playing
// the browser: it takes the address the client handed to the desktop's
// default handler, comes back to the loopback callback, and the fake service
// checks the PKCE pair when the code is exchanged.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <asio.hpp>

#include "depot/sign_in.hpp"
#include "depot/testing/api_fixture.hpp"
#include "depot/tokens.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::depot {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// The value of `key` in an address's query, decoded.
std::string query_value(const std::string& url, const std::string& key) {
  std::string query = url.substr(url.find('?') + 1);
  for (std::size_t start = 0; start <= query.size();) {
    std::size_t end = std::min(query.find('&', start), query.size());
    std::string piece = query.substr(start, end - start);
    if (piece.starts_with(key + "=")) return percent_decode(piece.substr(key.size() + 1));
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
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record_.string() << ".tmp' && mv '"
                          << record_.string() << ".tmp' '" << record_.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", (folder.string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeDefaultHandler() { ::setenv("PATH", old_path_.c_str(), 1); }

  std::string opened() const {
    for (int i = 0; i < 500 && !fs::exists(record_); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(record_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path record_;
  std::string old_path_;
};

std::string browser_get(std::uint16_t port, const std::string& target) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::address_v4::loopback(), port});
  asio::write(s, asio::buffer("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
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

TEST(SignInFlow, browser_returns_a_code_that_the_service_exchanges_against_the_pkce_challenge) {
  platform::testing::TempDir tmp;
  FakeDefaultHandler handler(tmp.path());
  FakeService service;
  auto store = std::make_shared<MemoryTokenStore>();
  auto api = client_for(service, stored(store));

  std::string challenge_seen;
  service.handle("POST", "/v1/auth/client/token", [&](const RecordedRequest& r) {
    auto body = nlohmann::json::parse(r.body);
    auto digest = pkce_challenge(body.at("code_verifier").get<std::string>());
    if (body.at("code") != "c0de" || base64url(digest.data(), digest.size()) != challenge_seen) {
      return FakeAnswer::error(400, "invalid_grant", "PKCE check failed");
    }
    return FakeAnswer::json(200, token_answer("access-1", "refresh-1", 3600));
  });

  auto pending = start_sign_in(service.base_url() + "/", "0f8fad5b-d9cb-469f-a165-70867728950e", "launcher");
  ASSERT_TRUE(pending);
  ASSERT_TRUE(open_url(pending->url));
  const std::string opened = handler.opened();
  ASSERT_EQ(opened, pending->url);
  EXPECT_TRUE(opened.starts_with(service.base_url() + "/auth/client?install_id="));
  EXPECT_EQ(query_value(opened, "code_challenge_method"), "S256");
  EXPECT_EQ(query_value(opened, "client"), "launcher");
  EXPECT_EQ(opened.find(pending->code_verifier), std::string::npos);
  challenge_seen = query_value(opened, "code_challenge");

  auto code = std::async(std::launch::async, [&] { return wait_for_sign_in(*pending, 30s, nullptr); });
  const std::string redirect = query_value(opened, "redirect_uri");
  ASSERT_EQ(redirect, "http://127.0.0.1:" + std::to_string(pending->port) + "/cb");
  auto page = browser_get(pending->port, "/cb?state=" + query_value(opened, "state") + "&code=c0de");
  EXPECT_NE(page.find("Signed in."), std::string::npos);
  auto got = code.get();
  ASSERT_TRUE(got) << got.error().message();

  auto tokens = exchange_code(*api, *got, pending->code_verifier);
  ASSERT_TRUE(tokens) << tokens.error().message();
  EXPECT_EQ(tokens->access_token, "access-1");
  EXPECT_TRUE(is_signed_in(*api));
  auto kept = store->load();
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->refresh_token, "refresh-1");

  // A verifier that does not belong to the challenge is refused by the service.
  auto wrong = exchange_code(*api, "c0de", std::string(64, 'x'));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), DepotError::Kind::Server);
}

}  // namespace
}  // namespace velmarix::depot
