#include "service/storage.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace velmarix::service {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAttempts = 3;
constexpr auto kPauseStep = std::chrono::milliseconds(400);
constexpr auto kLongestPause = std::chrono::milliseconds(2000);

bool transient(std::uint16_t status) { return status == 408 || status == 429 || status >= 500; }
bool success(std::uint16_t status) { return status >= 200 && status <= 299; }

content::DepotError storage_answered(std::uint16_t status) {
  return content::DepotError::Network{"storage answered " + std::to_string(status)};
}

// 400 ms before the second attempt, 800 ms before the third, and so on up to
// two seconds.
Clock::duration pause_before(int attempt) {
  return attempt > 1 ? std::min<Clock::duration>(kPauseStep * (attempt - 1), kLongestPause) : Clock::duration{};
}

// Whether a download waits for the network, told to its watcher on every
// change; it stops waiting when the call ends, however it ends.
class NetworkWait {
 public:
  explicit NetworkWait(const std::function<void(bool)>& tell) : tell_(tell) {}
  ~NetworkWait() { set(false); }
  NetworkWait(const NetworkWait&) = delete;
  NetworkWait& operator=(const NetworkWait&) = delete;

  void set(bool waiting) {
    if (waiting == waiting_) return;
    waiting_ = waiting;
    if (tell_) tell_(waiting);
  }

 private:
  const std::function<void(bool)>& tell_;
  bool waiting_ = false;
};

}  // namespace

content::Result<std::optional<std::vector<std::byte>>> storage_get(const ApiClient& client, std::string_view url,
                                                                   std::uint64_t limit, const std::atomic<bool>* cancel,
                                                                   const StorageGetOptions& options) {
  if (auto ok = check_server_url(url); !ok) return std::unexpected(ok.error());
  NetworkWait network(options.on_network_wait);
  bool transport_failed = false;  // the last attempt's connection failed, not the storage
  content::DepotError last = content::DepotError::Network{"no attempt made"};
  // The network is waited for as long as three stalled attempts take:
  // kAttempts stall bounds from the last byte that arrived (or from the
  // start), fixed at the first failure on the network. Attempts that fail
  // sooner (a refused or dropped connection, a connect time-out) are made
  // again until then, so that a network that drops everything is waited for
  // as long as one that holds the connection open, and the wait the
  // interface shows lasts until the download gives up.
  Clock::time_point last_byte = Clock::now();
  std::optional<Clock::time_point> give_up_at;
  for (int attempt = 1;; ++attempt) {
    auto pause = pause_before(attempt);
    const bool waiting_longer = transport_failed && give_up_at && Clock::now() < *give_up_at;
    if (attempt > kAttempts) {
      if (!waiting_longer) break;
      pause = std::min<Clock::duration>(pause, *give_up_at - Clock::now());
    }
    if (transport_failed) network.set(true);
    transport_failed = false;
    if (!wait_unless_cancelled(pause, cancel)) return std::unexpected(content::DepotError::Cancelled{});
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.body_limit = limit;
    // A large chunk on a slow line may take longer than the request timeout
    // as a whole; only a transfer that stops moving has failed. An attempt
    // made only to wait longer ends by the time the download gives up.
    request.stall_timeout = options.stall;
    if (attempt > kAttempts) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*give_up_at - Clock::now());
      request.stall_timeout =
          std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(1000), options.stall);
    }
    request.cancel = cancel;
    // The body is gathered straight into the chunk's own bytes, not copied
    // from the response afterwards. An announced length is at most `limit`
    // (a longer one is never read), so reserving it is safe.
    std::vector<std::byte> body;
    request.keep_body = false;
    request.on_body = [&body, &network, &last_byte](std::string_view piece, std::optional<std::uint64_t> announced) {
      last_byte = Clock::now();
      network.set(false);
      if (body.empty() && announced) body.reserve(static_cast<std::size_t>(*announced));
      const auto* bytes = reinterpret_cast<const std::byte*>(piece.data());
      body.insert(body.end(), bytes, bytes + piece.size());
    };
    auto response = client.http().send(request);
    if (!response) {
      if (response.error().kind == HttpFailureKind::Cancelled) return std::unexpected(content::DepotError::Cancelled{});
      last = network_error(response.error());
      transport_failed = true;
      if (!give_up_at) give_up_at = last_byte + kAttempts * options.stall;
      continue;
    }
    network.set(false);
    std::uint16_t status = response->status;
    if (status == 401 || status == 403) return std::optional<std::vector<std::byte>>{};
    if (!success(status)) {
      last = storage_answered(status);
      if (transient(status)) continue;
      return std::unexpected(last);
    }
    if (response->over_limit) return std::unexpected(content::integrity_error("a stored chunk is larger than allowed"));
    if (response->body_error) {
      if (response->body_error->kind == HttpFailureKind::Cancelled) {
        return std::unexpected(content::DepotError::Cancelled{});
      }
      last = content::DepotError::Network{"download interrupted: " + response->body_error->text};
      transport_failed = true;
      if (!give_up_at) give_up_at = last_byte + kAttempts * options.stall;
      continue;
    }
    return std::optional{std::move(body)};
  }
  return std::unexpected(last);
}

content::Result<bool> storage_put(const ApiClient& client, std::string_view url, std::span<const std::byte> bytes) {
  if (auto ok = check_server_url(url); !ok) return std::unexpected(ok.error());
  std::string_view body(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  content::DepotError last = content::DepotError::Network{"no attempt made"};
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    std::this_thread::sleep_for(pause_before(attempt));
    HttpRequest request;
    request.method = "PUT";
    request.url = url;
    request.body = body;
    // The answer's body is read only so the connection can be used again.
    request.body_limit = 64 << 10;
    auto response = client.http().send(request);
    if (!response) {
      last = network_error(response.error());
      continue;
    }
    std::uint16_t status = response->status;
    if (status == 409 || success(status)) return true;
    if (status == 401 || status == 403) return false;
    last = storage_answered(status);
    if (!transient(status)) return std::unexpected(last);
  }
  return std::unexpected(last);
}

}  // namespace velmarix::service
