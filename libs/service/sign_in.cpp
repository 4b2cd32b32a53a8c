#include "service/sign_in.hpp"

#include <openssl/sha.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <asio.hpp>
#include <optional>
#include <span>
#include <thread>
#include <variant>
#include <vector>

#include "base/base64.hpp"
#include "base/percent_encoding.hpp"
#include "base/unicode.hpp"
#include "platform/browser.hpp"
#include "platform/listen_socket.hpp"
#include "platform/random.hpp"

namespace velmarix::service {

class LoopbackListener {
 public:
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
};

namespace {

using Clock = std::chrono::steady_clock;

// The request line is read into one buffer of this size; a line that does not
// end within it is not a browser's callback.
constexpr std::size_t kRequestLineLimit = 8192;
// A connection gets this long in total to send its request line, so a local
// process that drips bytes cannot hold the sign-in open.
constexpr auto kConnectionDeadline = std::chrono::seconds(5);
// At most this many connections are read at once; more wait in the backlog.
constexpr std::size_t kMaxConnections = 64;
// How long the wait sleeps when no connection arrived and no byte came in.
constexpr auto kReadPoll = std::chrono::milliseconds(10);

// Splits at runs of white space (ASCII and Unicode), dropping empty pieces.
std::vector<std::string_view> split_white_space(std::string_view line) {
  std::vector<std::string_view> pieces;
  const auto* s = reinterpret_cast<const uint8_t*>(line.data());
  int32_t i = 0, n = static_cast<int32_t>(line.size());
  int32_t start = -1;
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && start >= 0) {
      pieces.push_back(line.substr(start, at - start));
      start = -1;
    } else if (!space && start < 0) {
      start = at;
    }
  }
  if (start >= 0) pieces.push_back(line.substr(start));
  return pieces;
}

struct Callback {
  std::optional<std::string> state, error, code;
};

Callback parse_query(std::string_view query) {
  Callback cb;
  std::size_t pos = 0;
  while (true) {
    std::size_t amp = query.find('&', pos);
    std::string_view piece = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    if (name == "state") cb.state = base::percent_decode(value);
    if (name == "error") cb.error = base::percent_decode(value);
    if (name == "code") cb.code = base::percent_decode(value);
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return cb;
}

void write_http_reply(asio::ip::tcp::socket& conn, std::string_view status, std::string_view message) {
  std::string reply = http_reply(status, message);
  std::error_code ec;
  conn.non_blocking(false, ec);
  asio::write(conn, asio::buffer(reply), ec);  // the browser may have gone; nothing to do then
}

struct KeepWaiting {};
using Outcome = std::variant<KeepWaiting, std::string, content::DepotError>;

content::DepotError timed_out() {
  return content::DepotError::Auth{"sign-in was not completed in the browser in time"};
}

// One accepted connection, read without blocking until its request line is
// complete, it breaks off, or its own deadline passes.
struct Connection {
  asio::ip::tcp::socket socket;
  std::string line;
  Clock::time_point deadline;
};

// What the callback's request line asks for, answered on the connection.
Outcome answer_request_line(asio::ip::tcp::socket& conn, const std::string& line, std::string_view expected_state) {
  if (!base::is_valid_utf8(line)) return KeepWaiting{};
  auto pieces = split_white_space(line);
  if (pieces.size() < 2) return KeepWaiting{};
  std::string_view target = pieces[1];
  if (!target.starts_with("/cb?")) {
    write_http_reply(conn, "404 Not Found", "Not found.");
    return KeepWaiting{};
  }
  Callback cb = parse_query(target.substr(4));
  if (!cb.state || *cb.state != expected_state) {
    write_http_reply(conn, "400 Bad Request", "This sign-in link is not valid.");
    return KeepWaiting{};
  }
  if (cb.error) {
    write_http_reply(conn, "200 OK", "Sign-in was cancelled. You can close this tab.");
    return content::DepotError::Auth{"sign-in refused: " + *cb.error};
  }
  if (cb.code && !cb.code->empty()) {
    write_http_reply(conn, "200 OK", "Signed in. You can close this tab and return to Velmarix.");
    return *cb.code;
  }
  write_http_reply(conn, "400 Bad Request", "This sign-in link is not valid.");
  return KeepWaiting{};
}

// Reads what has arrived on the connection. Nothing while its request line is
// still incomplete; otherwise what became of it (KeepWaiting: the connection
// is done with, and the wait goes on). `moved` tells whether bytes arrived.
std::optional<Outcome> read_connection(Connection& c, std::string_view expected_state, bool& moved) {
  std::array<char, 1024> chunk;
  for (;;) {
    if (Clock::now() > c.deadline) return KeepWaiting{};
    std::error_code ec;
    std::size_t room = std::min(chunk.size(), kRequestLineLimit - c.line.size());
    std::size_t got = c.socket.read_some(asio::buffer(chunk.data(), room), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return std::nullopt;
    if (ec == asio::error::eof) return answer_request_line(c.socket, c.line, expected_state);
    if (ec) return KeepWaiting{};
    moved = true;
    std::string_view fresh(chunk.data(), got);
    if (auto lf = fresh.find('\n'); lf != std::string_view::npos) {
      c.line.append(fresh.substr(0, lf + 1));
      return answer_request_line(c.socket, c.line, expected_state);
    }
    c.line.append(fresh);
    if (c.line.size() >= kRequestLineLimit) return KeepWaiting{};
  }
}

}  // namespace

std::string http_reply(std::string_view status, std::string_view message) {
  std::string page =
      "<!doctype html><meta charset=\"utf-8\"><title>Velmarix</title><body "
      "style=\"font-family:system-ui;background:#16110d;color:#f4ede4;padding:48px\"><h1 "
      "style=\"font-size:20px\">";
  page += message;
  page += "</h1></body>";
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(page.size());
  out += "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n";
  out += page;
  return out;
}

}  // namespace velmarix::service

namespace velmarix::service {

content::Result<std::string> random_token(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (auto ec = platform::try_random_bytes(std::as_writable_bytes(std::span(bytes)))) {
    return std::unexpected(content::DepotError::Other{"no system randomness: " + ec.message()});
  }
  return base::encode_base64url(bytes);
}

std::array<std::uint8_t, 32> pkce_challenge(std::string_view code_verifier) {
  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(code_verifier.data()), code_verifier.size(), digest.data());
  return digest;
}

content::Result<PendingSignIn> start_sign_in(std::string_view web_base, std::string_view install_id,
                                             std::string_view client) {
  auto listener = std::make_shared<LoopbackListener>();
  auto& acceptor = listener->acceptor;
  std::error_code ec;
  acceptor.open(asio::ip::tcp::v4(), ec);
  // The browser is started while the port is open; it must not inherit it.
  if (!ec) platform::close_on_exec(acceptor.native_handle());
  if (!ec) acceptor.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(content::DepotError::Other{"cannot open a local port: " + ec.message()});
  auto endpoint = acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(content::DepotError::Other{"cannot read the local port: " + ec.message()});
  acceptor.non_blocking(true, ec);
  if (ec) return std::unexpected(content::DepotError::Other{"cannot configure the local port: " + ec.message()});

  auto verifier = random_token(48);
  if (!verifier) return std::unexpected(verifier.error());
  auto state = random_token(24);
  if (!state) return std::unexpected(state.error());

  auto digest = pkce_challenge(*verifier);
  std::string challenge = base::encode_base64url(digest);
  std::uint16_t port = endpoint.port();
  std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/cb";
  while (!web_base.empty() && web_base.back() == '/') web_base.remove_suffix(1);

  PendingSignIn pending;
  pending.url = std::string(web_base) + "/auth/client?install_id=" + base::percent_encode(install_id) +
                "&code_challenge=" + base::percent_encode(challenge) +
                "&code_challenge_method=S256&state=" + base::percent_encode(*state) +
                "&redirect_uri=" + base::percent_encode(redirect) + "&client=" + base::percent_encode(client);
  pending.state = std::move(*state);
  pending.code_verifier = std::move(*verifier);
  pending.listener = std::move(listener);
  pending.port = port;
  return pending;
}

content::Result<std::string> wait_for_sign_in(const PendingSignIn& pending, std::chrono::nanoseconds limit,
                                              const std::atomic<bool>* cancel) {
  const auto deadline = Clock::now() + limit;
  auto& acceptor = pending.listener->acceptor;
  // Connections are served side by side: a few idle local connections ahead
  // of the browser's must not hold its callback for their 5 s each.
  std::vector<Connection> open;
  while (true) {
    if (cancel && cancel->load()) return std::unexpected(content::DepotError::Cancelled{});
    if (Clock::now() > deadline) return std::unexpected(timed_out());
    bool moved = false;
    while (open.size() < kMaxConnections) {
      asio::ip::tcp::socket conn(pending.listener->io);
      std::error_code ec;
      acceptor.accept(conn, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) break;
      if (ec) return std::unexpected(content::DepotError::Other{"local port failed: " + ec.message()});
      platform::close_on_exec(conn.native_handle());
      conn.non_blocking(true, ec);
      if (ec) continue;
      open.push_back({std::move(conn), {}, Clock::now() + kConnectionDeadline});
      moved = true;
    }
    for (std::size_t i = 0; i < open.size();) {
      auto outcome = read_connection(open[i], pending.state, moved);
      if (!outcome) {
        ++i;
        continue;
      }
      std::error_code ec;
      open[i].socket.close(ec);
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      if (auto* code = std::get_if<std::string>(&*outcome)) return std::move(*code);
      if (auto* error = std::get_if<content::DepotError>(&*outcome)) return std::unexpected(std::move(*error));
    }
    if (!moved) std::this_thread::sleep_for(kReadPoll);
  }
}

content::Status open_url(std::string_view address) {
  if (!address.starts_with("http://") && !address.starts_with("https://")) {
    return std::unexpected(content::DepotError::Other{"only web addresses can be opened"});
  }
  if (auto opened = platform::open_with_default_handler(std::string(address)); !opened) {
    return std::unexpected(content::DepotError::Other{"cannot open the browser: " + opened.error().message()});
  }
  return {};
}

}  // namespace velmarix::service
