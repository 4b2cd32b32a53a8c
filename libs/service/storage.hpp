#pragma once
// Chunk bodies through signed storage addresses: a plain GET or PUT through
// the ApiClient's HTTP client, without the bearer token (the address is the
// credential). Both retry transient failures (transport faults, 408, 429,
// 5xx) up to 3 attempts, 400 ms and then 800 ms apart, and report a refused
// address (401 or 403) as a result of its own so the caller can ask the
// service for a fresh one. A download whose attempts fail on the network
// sooner than a stall would (a refused or dropped connection) tries again,
// pausing up to 2 s, until it has waited as long as three stalled attempts
// take. Stateless; call from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "service/api_client.hpp"
#include "content/error.hpp"

namespace velmarix::service {

// A download that receives nothing for this long has stalled: a connection
// whose packets are dropped reports no error of its own.
inline constexpr std::chrono::milliseconds kStorageStall{30'000};

struct StorageGetOptions {
  // An attempt without a byte for this long ends and counts as a transport
  // failure (looked at about once a second). The download gives up on the
  // network three of these after the last byte that arrived.
  std::chrono::milliseconds stall = kStorageStall;
  // Told true when an attempt failed on the network (no connection, no
  // answer, a stall, a cut body) and another follows, and false once an
  // answer arrives again or the call ends: each true is followed by one
  // false. Called on the calling thread.
  std::function<void(bool waiting)> on_network_wait;
};

// The stored body, or none when the storage refused the address. A body
// longer than `limit` bytes is an Integrity error and is never held whole.
// A body may take as long as it keeps arriving: only a pause of
// `options.stall` without a byte ends the attempt. When `cancel` turns true
// the transfer in flight ends and the call fails with Cancelled.
content::Result<std::optional<std::vector<std::byte>>> storage_get(const ApiClient& client, std::string_view url,
                                                                   std::uint64_t limit,
                                                                   const std::atomic<bool>* cancel = nullptr,
                                                                   const StorageGetOptions& options = {});

// True once the storage holds the bytes (also when it already did: 409),
// false when it refused the address.
content::Result<bool> storage_put(const ApiClient& client, std::string_view url, std::span<const std::byte> bytes);

}  // namespace velmarix::service
