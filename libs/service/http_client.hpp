#pragma once
// HttpClient: the one blocking HTTP/1.1 and HTTP/2 client of the depot, over
// libcurl. The API client and the storage transfers share one instance.
//
// It keeps a pool of idle libcurl handles; each handle holds its own live
// connections, so a thread that takes a handle back from the pool reuses the
// connection that an earlier request left open, and the number of open
// connections to one host never exceeds the number of requests that ran at
// the same time. The handles share their DNS cache and TLS sessions.
// Certificates are checked against the system's store, proxies come from the
// environment (http_proxy, https_proxy, no_proxy), HTTP/2 is used where the
// server offers it over TLS, and redirects are never followed: an answer 3xx
// is handed to the caller like any other status, so a bearer token or a
// signed address never travels to a host the caller did not name.
//
// Thread-safety: `send` may be called from any number of threads at once.
// `pool_mutex_` guards the idle handles (GUARDED_BY) and is held only to take
// or return one; the shared DNS and TLS caches have one mutex each, taken and
// released by libcurl through callbacks. No two of these are held at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/error.hpp"
#include "platform/mutex.hpp"

namespace velmarix::service {

struct HttpTimeouts {
  // Establishing the connection (name lookup, TCP and TLS).
  std::chrono::milliseconds connect{10'000};
  // Applied to waiting for the answer's head, and again to reading its body.
  std::chrono::milliseconds request{120'000};
};

struct HttpRequest {
  std::string_view method;  // "GET", "POST" or "PUT"
  std::string_view url;
  // Complete header lines ("Name: value").
  std::vector<std::string> headers;
  // Sent as the request body when present (also when empty).
  std::optional<std::string_view> body;
  // The most body bytes the caller accepts. An answer that announces a longer
  // body is not read; one that turns out longer is cut off after limit + 1.
  std::uint64_t body_limit = 0;
  // Asked once the final head arrived; false ends the transfer without
  // reading the body (the connection is then dropped, not reused).
  std::function<bool(std::uint16_t status)> want_body;
  // Shown every piece of the body as it arrives (after it was kept), with the
  // length the answer announced, if any: for progress of long downloads.
  std::function<void(std::string_view piece, std::optional<std::uint64_t> announced)> on_body;
  // False: the body goes to on_body alone and the response's `body` stays
  // empty, for a caller that keeps the bytes in a form of its own (body_limit
  // still counts every byte).
  bool keep_body = true;
  // The whole exchange must end within this time, whatever else holds.
  std::optional<std::chrono::milliseconds> total_timeout;
  // For long bodies: instead of the request timeout on reading the body, the
  // transfer ends only when no byte arrived (or left) for this long, counted
  // from the last one or from the start, and checked at least once a second.
  // Before the head it ends the wait too, beside the request timeout.
  std::optional<std::chrono::milliseconds> stall_timeout;
  // Looked at while the transfer runs (at every piece of data and at least
  // once a second); once true the transfer ends with a Cancelled failure.
  const std::atomic<bool>* cancel = nullptr;
};

enum class HttpFailureKind {
  Connect,  // no connection: name lookup, TCP, TLS handshake or connect timeout
  Timeout,  // the request timeout ran out while waiting or reading
  Other,
  Cancelled,  // the request's cancel flag was raised
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::Other;
  // libcurl's description, with the request address taken out.
  std::string text;
};

struct HttpResponse {
  std::uint16_t status = 0;
  // The length the answer announced, when it did.
  std::optional<std::uint64_t> content_length;
  std::string body;
  bool body_skipped = false;  // want_body declined it
  bool over_limit = false;    // announced or read longer than body_limit
  // Set when the body broke off after the head had arrived.
  std::optional<HttpFailure> body_error;
  // The wait a Retry-After header asked for, when it gave whole seconds.
  std::optional<std::chrono::seconds> retry_after;
};

class HttpClient {
 public:
  static content::Result<std::unique_ptr<HttpClient>> create(std::string user_agent, HttpTimeouts timeouts);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and waits for its answer. A failure before the answer's
  // head arrived is the error; one while reading the body is `body_error`.
  std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) const;

  const HttpTimeouts& timeouts() const { return timeouts_; }

 private:
  struct Shared;
  HttpClient(std::string user_agent, HttpTimeouts timeouts, std::unique_ptr<Shared> shared);
  void* take_handle() const EXCLUDES(pool_mutex_);
  void give_back(void* handle) const EXCLUDES(pool_mutex_);

  std::string user_agent_;
  HttpTimeouts timeouts_;
  std::unique_ptr<Shared> shared_;
  mutable platform::Mutex pool_mutex_;
  mutable std::vector<void*> idle_ GUARDED_BY(pool_mutex_);
};

// The Network error that reports a transport failure; Cancelled for a
// transfer its cancel flag ended.
content::DepotError network_error(const HttpFailure& failure);

}  // namespace velmarix::service
