#pragma once
// Chunk bodies through signed storage addresses: a plain GET or PUT through
// the ApiClient's HTTP client, without the bearer token (the address is the
// credential). Both retry transient failures (transport faults, 408, 429,
// 5xx) up to 3 attempts, 400 ms and then 800 ms apart, and report a refused
// address (401 or 403) as a result of its own so the caller can ask the
// service for a fresh one. Stateless; call from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "service/api_client.hpp"
#include "content/error.hpp"

namespace velmarix::service {

// The stored body, or none when the storage refused the address. A body
// longer than `limit` bytes is an Integrity error and is never held whole.
// A body may take as long as it keeps arriving: only a pause of the client's
// request timeout without a byte ends it. When `cancel` turns true the
// transfer in flight ends and the call fails with Cancelled.
content::Result<std::optional<std::vector<std::byte>>> storage_get(const ApiClient& client, std::string_view url,
                                                                   std::uint64_t limit,
                                                                   const std::atomic<bool>* cancel = nullptr);

// True once the storage holds the bytes (also when it already did: 409),
// false when it refused the address.
content::Result<bool> storage_put(const ApiClient& client, std::string_view url, std::span<const std::byte> bytes);

}  // namespace velmarix::service
