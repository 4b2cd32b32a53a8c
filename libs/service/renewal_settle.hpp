#pragma once
// The settling of a renewal, in renewal_settle.cpp: what a refresh keeps of
// the service's answer, with the mark that tells every process of the user
// that the old refresh token is spent (latest_renewal.hpp) and the save, or
// the hand-off of a renewal the store refused (unsaved_renewal.hpp); and what
// it shares with the cache, the refresh and the turns in tokens.cpp. Not part
// of the library's interface: only those two files include it.
//
// Each function is called with the cache locked, as its annotation says, and
// is described where it is defined.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "content/error.hpp"
#include "service/account.hpp"
#include "service/api_client.hpp"
#include "service/http_client.hpp"
#include "service/store_turn.hpp"
#include "service/token_store.hpp"

namespace velmarix::service::detail {

using Cache = ApiClient::TokenCache;
using TokenResult = content::Result<std::optional<std::string>>;

// What a refresh gives its waiters; nothing when they look at the cache
// again.
using RefreshOutcome = std::optional<TokenResult>;

// In tokens.cpp.
StoredTokens tokens_from(const ApiClient& client, const TokenResponse& answer, std::string session, std::string key);
bool signed_out_here(const Cache& cache, const StoredTokens& tokens) REQUIRES(cache.mutex);
content::DepotError forget(TokenStore& store, Cache& cache) REQUIRES(cache.mutex);
void adopt_session(Cache& cache, StoredTokens tokens) REQUIRES(cache.mutex);
// `saving`: the store's save lock where the caller holds it.
bool take_newer_from_store(const ApiClient& client, TokenStore& store, Cache& cache, const StoreTurn* saving)
    REQUIRES(cache.mutex);
void keep_taken_renewal(const ApiClient& client, TokenStore& store, Cache& cache, const std::string& over,
                        const StoreTurn* saving) REQUIRES(cache.mutex);
content::Status give_renewal_key(TokenStore& store, Cache& cache, const StoreTurn& saving) REQUIRES(cache.mutex);
void give_key_if_free(TokenStore& store, Cache& cache, const StoreTurn* saving) REQUIRES(cache.mutex);

// In renewal_settle.cpp.
RefreshOutcome settle(const ApiClient& client, TokenStore& store, Cache& cache, std::uint64_t session,
                      const std::string& spent, const std::expected<HttpResponse, HttpFailure>& response,
                      const StoreTurn& saving) REQUIRES(cache.mutex);

}  // namespace velmarix::service::detail
