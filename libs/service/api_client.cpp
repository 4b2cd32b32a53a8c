/*
 * Turns a call on the service into an answer's text or a DepotError. request_text takes a token
 * from valid_access_token, sends through send_retrying_busy (which repeats a 503 only where a
 * repeat is safe) and hands the response to answer_text, which maps failures through refusal. A
 * 401 that comes while tokens are cached is skipped unread and sent once more after a forced
 * refresh. The JSON wrappers decode that text, and check_server_url and new_api_client vet the
 * address before a client is made.
 */
#include "service/api_client.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/json_value.hpp"
#include "base/time_text.hpp"

#include "service/tokens.hpp"
#include "service/unsaved_renewal.hpp"
#include "base/unicode.hpp"

namespace velmarix::service {
namespace {

// An empty view counts as blank too, since find_first_not_of returns npos.
bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The "error" member of an error answer. Either member may hold any value;
// only a text is taken from it.
struct ErrorFields {
  nlohmann::json code;
  nlohmann::json message;

  static constexpr auto json_record() {
    namespace json = base::json;
    return json::record("ErrorFields", json::field("code", &ErrorFields::code, json::defaulted),
                        json::field("message", &ErrorFields::message, json::defaulted));
  }
};

// Optional, so a body without "error" still reads, and the refusal keeps its plain status.
struct ErrorAnswer {
  std::optional<ErrorFields> error;

  static constexpr auto json_record() {
    namespace json = base::json;
    return json::record("ErrorAnswer", json::field("error", &ErrorAnswer::error));
  }
};

// For 404 with {"error":{"code":"not_found","message":"x"}} this gives
// Server{404,"not_found","x"}. A code that is not a string keeps "http_error" and drops the
// message as well, and an over-limit body is never parsed. Both texts pass through shown_text
// before use.
content::DepotError refusal(const HttpResponse& response, std::string_view text) {
  std::string code = "http_error";
  std::string message;
  // The strict reader, as for every other answer: a byte-order mark, a
  // repeated key or anything after the value (a NUL included) makes the
  // body no error answer, and the refusal is its plain status.
  if (!response.over_limit) {
    auto body = base::json::read<ErrorAnswer>(text);
    if (body && body->error && body->error->code.is_string()) {
      code = base::shown_text(body->error->code.get<std::string>());
      if (body->error->message.is_string()) message = base::shown_text(body->error->message.get<std::string>());
    }
  }
  // A 401 becomes Auth whatever its code, with "sign in first" when the service gave no message.
  if (response.status == 401) return content::DepotError::Auth{message.empty() ? "sign in first" : message};
  return content::DepotError::Server{response.status, std::move(code), std::move(message)};
}

// Two retries, so at most three sends of one request.
constexpr int kBusyRetries = 2;
constexpr auto kLongestBusyWait = std::chrono::seconds(5);
constexpr auto kBusyWait = std::chrono::seconds(1);

// Whether a retry of `request` is safe after `response`, as send_retrying_busy says.
bool retry_is_safe(const HttpRequest& request, const HttpResponse& response) {
  // A body that failed to read cannot show its code, so it is never retried.
  if (response.status != 503 || response.body_error) return false;
  if (request.method == "GET" && response.retry_after) return true;
  // Any other 503 is retried only when its error code is "service_busy", so a POST without that
  // code goes back to the caller.
  const content::DepotError refused = refusal(response, base::to_valid_utf8(response.body));
  const auto* server = refused.get_if<content::DepotError::Server>();
  return server && server->code == "service_busy";
}

content::Result<nlohmann::json> json_answer(content::Result<std::string> text) {
  if (!text) return std::unexpected(text.error());
  return decode_answer<nlohmann::json>(*text);
}

}  // namespace

// Sleeps in slices of at most 50 ms, so a cancel is seen within that time: a 120 ms wait sleeps
// 50, 50, then 20. A zero wait skips the loop and reports only whether cancel is already set.
bool wait_unless_cancelled(std::chrono::steady_clock::duration wait, const std::atomic<bool>* cancel) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    if (cancel && cancel->load()) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
  return !(cancel && cancel->load());
}

std::expected<HttpResponse, HttpFailure> send_retrying_busy(const ApiClient& client, const HttpRequest& request) {
  for (int retries = 0;; ++retries) {
    auto response = client.http().send(request);
    // A send failure, the last allowed try or an unsafe answer is returned as it stands.
    if (!response || retries == kBusyRetries || !retry_is_safe(request, *response)) return response;
    // A Retry-After of 30 s is cut to 5 s; without one the wait is 1 s.
    const auto wait = std::min<std::chrono::seconds>(response->retry_after.value_or(kBusyWait), kLongestBusyWait);
    if (!wait_unless_cancelled(wait, request.cancel))
      return std::unexpected(HttpFailure{HttpFailureKind::Cancelled, "cancelled"});
  }
}

ApiClient::ApiClient(Private, std::string base, Credentials credentials, std::unique_ptr<HttpClient> http,
                     std::function<std::uint64_t()> clock, std::chrono::milliseconds user_lock_wait)
    : base_(std::move(base)), credentials_(std::move(credentials)), http_(std::move(http)), clock_(std::move(clock)) {
  // The wait lives in the token cache, where the token logic reads it.
  cache_.user_lock_wait = user_lock_wait;
}

// Nothing is left to report a failure to, so the result is dropped.
ApiClient::~ApiClient() { (void)save_unsaved_renewal(*this); }

std::shared_ptr<const ApiClient> ApiClient::create(std::string base, Credentials credentials,
                                                   std::unique_ptr<HttpClient> http,
                                                   std::function<std::uint64_t()> clock,
                                                   std::chrono::milliseconds user_lock_wait) {
  // Private is a private type, so only create can make the tag and every client ends up in a
  // shared_ptr.
  return std::make_shared<const ApiClient>(Private{}, std::move(base), std::move(credentials), std::move(http),
                                           std::move(clock), user_lock_wait);
}

std::uint64_t ApiClient::now() const { return clock_ ? clock_() : base::unix_now(); }

TokenStore* ApiClient::store() const {
  // None and Token credentials have no store, so they give null.
  auto* stored = std::get_if<Credentials::Stored>(&credentials_.value);
  return stored ? stored->store.get() : nullptr;
}

content::Status check_server_url(std::string_view url) {
  if (url.starts_with("https://")) return {};
  if (url.starts_with("http://")) {
    std::string_view rest = url.substr(7);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') == std::string_view::npos) {
      std::string_view host;
      if (authority.starts_with("[")) {
        host = authority.substr(1, authority.find(']') == std::string_view::npos ? std::string_view::npos
                                                                                 : authority.find(']') - 1);
      } else {
        host = authority.substr(0, authority.find(':'));
      }
      if (host == "localhost" || host == "127.0.0.1" || host == "::1") return {};
    }
  }
  return std::unexpected(content::DepotError::Other{"refusing a connection that is neither https nor local"});
}

// Trailing slashes are trimmed so that base() plus a path that starts with "/" joins with a single
// slash.
content::Result<ApiClientPtr> new_api_client(std::string_view base, std::string_view user_agent,
                                             Credentials credentials, ApiClientOptions options) {
  if (auto ok = check_server_url(base); !ok) return std::unexpected(ok.error());
  auto http = HttpClient::create(std::string(user_agent), options.timeouts);
  if (!http) return std::unexpected(http.error());
  while (base.ends_with('/')) base.remove_suffix(1);
  return ApiClient::create(std::string(base), std::move(credentials), std::move(*http), std::move(options.clock),
                           options.user_lock_wait);
}

content::DepotError unexpected_answer(std::string_view reader_message) {
  return content::DepotError::Other{"unexpected answer from the server: " + std::string(reader_message)};
}

// The order matters: a body read error wins, then a non-2xx status becomes a refusal even when
// over the limit, and only a successful answer is refused for its size. A blank body becomes
// "null" so that decoding still succeeds.
content::Result<std::string> answer_text(const HttpResponse& response) {
  if (response.body_error) return std::unexpected(network_error(*response.body_error));
  std::string text = base::to_valid_utf8(response.body);
  if (response.status < 200 || response.status > 299) return std::unexpected(refusal(response, text));
  if (response.over_limit) return std::unexpected(unexpected_answer("the answer is larger than allowed"));
  if (blank(text)) return std::string("null");
  return text;
}

content::Result<std::string> request_text(const ApiClient& client, std::string_view method, std::string_view path,
                                          const std::optional<nlohmann::json>& body, std::uint64_t limit,
                                          const std::atomic<bool>* cancel, std::optional<std::string_view> account,
                                          TokenNeed need) {
  std::string url = client.base() + std::string(path);
  std::optional<std::string> body_text;
  // Written once, with sorted keys, so a repeated send carries the same body.
  if (body) body_text = base::json::write_sorted(*body);
  bool force = false;
  std::string sent;  // the token the last attempt carried
  // Runs at most twice: force is set only after a skipped 401, and with force set may_retry is
  // false, so the second answer is read whatever its status.
  while (true) {
    if (cancel && cancel->load()) return std::unexpected(content::DepotError::Cancelled{});
    auto token = valid_access_token(client, force, sent, cancel, account);
    // Cancellation always ends the call; with TokenNeed::optional any other token failure sends
    // the request without a token.
    if (!token && (need == TokenNeed::required || token.error().is<content::DepotError::Cancelled>())) {
      return std::unexpected(token.error());
    }
    if (!token) token = std::optional<std::string>{};
    // Remembered for valid_access_token on the next pass, together with force.
    sent = token->value_or("");
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.body_limit = limit;
    request.cancel = cancel;
    if (*token) request.headers.push_back("Authorization: Bearer " + **token);
    if (body_text) {
      request.headers.push_back("Content-Type: application/json");
      request.body = *body_text;
    }
    // A 401 that leads to a forced refresh is discarded unread.
    bool may_retry = !force && client.store() != nullptr;
    if (may_retry) {
      // Asked for the status before the body is read: a 401 body is wanted only when no tokens are
      // cached.
      request.want_body = [&](std::uint16_t status) {
        if (status != 401) return true;
        auto& cache = client.token_cache();
        platform::MutexLock lock(cache.mutex);
        return !cache.tokens.has_value();
      };
    }
    auto response = send_retrying_busy(client, request);
    if (!response) return std::unexpected(network_error(response.error()));
    if (response->status == 401 && response->body_skipped) {
      force = true;
      continue;
    }
    return answer_text(*response);
  }
}

content::Result<nlohmann::json> request_json(const ApiClient& client, std::string_view method, std::string_view path,
                                             const std::optional<nlohmann::json>& body, TokenNeed need) {
  // The default answer limit, no cancel and no account binding.
  return json_answer(request_text(client, method, path, body, kAnswerLimit, nullptr, std::nullopt, need));
}

content::Result<nlohmann::json> request_json_as(const ApiClient& client, std::string_view account,
                                                std::string_view method, std::string_view path,
                                                const std::optional<nlohmann::json>& body) {
  // Leaves `need` at its default, required, so a request for one account never goes out without a
  // token.
  return json_answer(request_text(client, method, path, body, kAnswerLimit, nullptr, account));
}

content::Result<TokenResponse> read_token_response(const HttpResponse& response) {
  // The same text handling as the routine, decoded as a TokenResponse.
  auto text = answer_text(response);
  if (!text) return std::unexpected(text.error());
  return decode_answer<TokenResponse>(*text);
}

}  // namespace velmarix::service
