#include "service/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <cstring>
#include <limits>

#include "platform/listen_socket.hpp"

namespace velmarix::service {
namespace {

using Clock = std::chrono::steady_clock;

// Idle handles beyond this many are closed instead of kept; more threads than
// this rarely talk to the service at once.
constexpr std::size_t kMaxIdleHandles = 64;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl makes its sockets without close-on-exec: a connection would then
// stay open in every program the client starts (the browser, a game) for as
// long as that program runs.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = platform::new_socket(address->family, address->socktype, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

bool iequals_prefix(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = line[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_length(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) {
    v.remove_suffix(1);
  }
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Everything one transfer's callbacks share.
struct Transfer {
  const HttpRequest* request = nullptr;
  std::chrono::milliseconds timeout{};
  Clock::time_point deadline;
  curl_off_t uploaded = 0;
  bool head_done = false;
  bool timed_out = false;
  bool cancelled = false;
  bool stopped = false;  // we ended the transfer on purpose (skip or limit)
  bool stalled = false;  // nothing moved for the request's stall_timeout
  // When a byte of the head or the body last arrived, or of the request body
  // left; the transfer's start before any did.
  Clock::time_point last_moved;
  HttpResponse response;
  std::uint64_t received = 0;  // body bytes taken, kept or not
  std::optional<std::uint64_t> pending_length;
  std::optional<std::chrono::seconds> pending_retry_after;
};

struct Context {
  Transfer* transfer;
  CURL* handle;
};

// Runs at the blank line that ends a head. Interim answers (1xx) are followed
// by the real one, whose status decides whether the body is read at all.
bool settle_head(Transfer& t, CURL* h) {
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) return true;
  t.head_done = true;
  t.response.status = static_cast<std::uint16_t>(code);
  t.response.content_length = t.pending_length;
  t.response.retry_after = t.pending_retry_after;
  t.deadline = Clock::now() + t.timeout;
  const HttpRequest& r = *t.request;
  // A stalled body is caught by the stall bound instead.
  if (r.stall_timeout) t.deadline = Clock::time_point::max();
  if (r.want_body && !r.want_body(t.response.status)) {
    t.response.body_skipped = true;
    t.stopped = true;
  } else if (t.response.content_length && *t.response.content_length > r.body_limit) {
    t.response.over_limit = true;
    t.stopped = true;
  } else if (t.response.content_length && r.keep_body) {
    t.response.body.reserve(static_cast<std::size_t>(*t.response.content_length));
  }
  return !t.stopped;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& c = *static_cast<Context*>(user);
  Transfer& t = *c.transfer;
  std::size_t n = size * count;
  std::string_view line(data, n);
  t.last_moved = Clock::now();
  if (t.head_done) return n;  // trailers
  if (line.starts_with("HTTP/")) {
    t.pending_length.reset();
    t.pending_retry_after.reset();
  } else if (iequals_prefix(line, "content-length:")) {
    t.pending_length = parse_length(line.substr(15));
  } else if (iequals_prefix(line, "retry-after:")) {
    // Only delta-seconds; a date is no wait this client counts down.
    if (auto seconds = parse_length(line.substr(12)); seconds && *seconds <= 86'400) {
      t.pending_retry_after = std::chrono::seconds(*seconds);
    }
  } else if (line == "\r\n" || line == "\n") {
    if (!settle_head(t, c.handle)) return 0;
  }
  return n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  Transfer& t = *static_cast<Context*>(user)->transfer;
  std::size_t n = size * count;
  if (t.stopped) return CURL_WRITEFUNC_ERROR;
  t.last_moved = Clock::now();
  const HttpRequest& r = *t.request;
  std::uint64_t limit = r.body_limit;
  if (t.received + n > limit) {
    // Keep at most limit + 1 bytes: enough to know the body is too long.
    std::uint64_t room = limit + 1 - t.received;
    if (r.keep_body) t.response.body.append(data, static_cast<std::size_t>(room < n ? room : n));
    t.received += room < n ? room : n;
    t.response.over_limit = true;
    t.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t.received += n;
  if (r.keep_body) t.response.body.append(data, n);
  if (r.on_body) r.on_body({data, n}, t.response.content_length);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  Transfer& t = *static_cast<Context*>(user)->transfer;
  if (t.request->cancel && t.request->cancel->load()) {
    t.cancelled = true;
    return 1;
  }
  auto now = Clock::now();
  if (ulnow != t.uploaded) {
    t.uploaded = ulnow;
    t.last_moved = now;
    // Waiting for the answer starts once the body is sent; a large upload on
    // a slow line must not eat the answer's time.
    if (!t.head_done) t.deadline = now + t.timeout;
  }
  if (now > t.deadline) {
    t.timed_out = true;
    return 1;
  }
  // Measured here rather than by libcurl's low-speed limit, whose speed is
  // an average over the last five seconds: a transfer that stops dead after
  // a burst would run on for up to five seconds past its bound.
  if (t.request->stall_timeout && now - t.last_moved >= *t.request->stall_timeout) {
    t.stalled = true;
    return 1;
  }
  return 0;
}

void remove_all(std::string& text, std::string_view what) {
  if (what.empty()) return;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) {
    text.erase(pos, what.size());
  }
}

HttpFailure classify(CURLcode rc, const Transfer& t, CURL* h, const char* errbuf, std::string_view url) {
  if (t.cancelled) return {HttpFailureKind::Cancelled, "cancelled"};
  if (t.timed_out) return {HttpFailureKind::Timeout, "operation timed out"};
  if (t.stalled || (rc == CURLE_OPERATION_TIMEDOUT && t.request->total_timeout)) {
    // Past the connection, the stall bound or libcurl's total limit ran out;
    // before it, nothing came of the connection attempt.
    curl_off_t connected = 0;
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
    if (connected > 0 || t.head_done) return {HttpFailureKind::Timeout, "operation timed out"};
    if (t.stalled) return {HttpFailureKind::Connect, "operation timed out"};
  }
  HttpFailureKind kind = HttpFailureKind::Other;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_OPERATION_TIMEDOUT:  // only the connect timeout is set
      kind = HttpFailureKind::Connect;
      break;
    default:
      break;
  }
  std::string text = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
  // Signed storage addresses carry their credential in the query.
  remove_all(text, url);
  if (auto q = url.find('?'); q != std::string_view::npos) remove_all(text, url.substr(q));
  return {kind, text};
}

}  // namespace

struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<platform::Mutex, CURL_LOCK_DATA_LAST> locks;

  ~Shared() {
    if (share) curl_share_cleanup(share);
  }
  // libcurl takes a lock in one callback and releases it in the other, so
  // neither function holds what it touches from start to end, which is all
  // the analysis can check.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) NO_THREAD_SAFETY_ANALYSIS {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) NO_THREAD_SAFETY_ANALYSIS {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

content::Result<std::unique_ptr<HttpClient>> HttpClient::create(std::string user_agent, HttpTimeouts timeouts) {
  global_init();
  auto shared = std::make_unique<Shared>();
  shared->share = curl_share_init();
  if (!shared->share) return std::unexpected(content::DepotError::Other{"cannot start the HTTP client: out of memory"});
  // Connections are deliberately not shared: libcurl does not support one
  // connection cache used by concurrent threads. DNS and TLS sessions are.
  CURLSHcode rc = curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  if (rc == CURLSHE_OK) rc = curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  if (rc == CURLSHE_OK) rc = curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  if (rc == CURLSHE_OK) rc = curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  if (rc == CURLSHE_OK) rc = curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (rc != CURLSHE_OK) {
    return std::unexpected(
        content::DepotError::Other{std::string("cannot start the HTTP client: ") + curl_share_strerror(rc)});
  }
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(user_agent), timeouts, std::move(shared)));
}

HttpClient::HttpClient(std::string user_agent, HttpTimeouts timeouts, std::unique_ptr<Shared> shared)
    : user_agent_(std::move(user_agent)), timeouts_(timeouts), shared_(std::move(shared)) {}

HttpClient::~HttpClient() {
  for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* HttpClient::take_handle() const {
  {
    platform::MutexLock lock(pool_mutex_);
    if (!idle_.empty()) {
      void* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  return curl_easy_init();
}

void HttpClient::give_back(void* handle) const {
  {
    platform::MutexLock lock(pool_mutex_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

std::expected<HttpResponse, HttpFailure> HttpClient::send(const HttpRequest& request) const {
  CURL* h = static_cast<CURL*>(take_handle());
  if (!h) return std::unexpected(HttpFailure{HttpFailureKind::Other, "cannot create a transfer"});
  // Reset drops the previous request's options but keeps the live connection.
  curl_easy_reset(h);

  Transfer t;
  t.request = &request;
  t.timeout = timeouts_.request;
  t.deadline = Clock::now() + timeouts_.request;
  t.last_moved = Clock::now();
  Context ctx{&t, h};
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  std::string url(request.url);
  std::string method(request.method);

  curl_slist* headers = nullptr;
  bool typed = false;
  for (const auto& line : request.headers) {
    headers = curl_slist_append(headers, line.c_str());
    typed = typed || iequals_prefix(line, "content-type:");
  }
  // libcurl's own additions: no 100-continue round trip, and no form content
  // type on bodies the caller did not type.
  headers = curl_slist_append(headers, "Expect:");
  if (!typed) headers = curl_slist_append(headers, "Content-Type:");

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ctx);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ctx);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ctx);
  if (request.total_timeout) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout->count()));
  }
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // POST and PUT both send their body from memory.
    std::string_view body = request.body.value_or(std::string_view{});
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  curl_slist_free_all(headers);
  std::expected<HttpResponse, HttpFailure> result;
  if (rc != CURLE_OK && !t.head_done) {
    result = std::unexpected(classify(rc, t, h, errbuf.data(), url));
  } else {
    if (rc != CURLE_OK && !t.stopped) t.response.body_error = classify(rc, t, h, errbuf.data(), url);
    result = std::move(t.response);
  }
  give_back(h);
  return result;
}

content::DepotError network_error(const HttpFailure& failure) {
  switch (failure.kind) {
    case HttpFailureKind::Connect:
      return content::DepotError::Network{"cannot reach the server"};
    case HttpFailureKind::Timeout:
      return content::DepotError::Network{"the server did not answer in time"};
    case HttpFailureKind::Cancelled:
      return content::DepotError::Cancelled{};
    case HttpFailureKind::Other:
      break;
  }
  return content::DepotError::Network{failure.text};
}

}  // namespace velmarix::service
