#pragma once
// Helpers that point an ApiClient at a FakeService, for tests and benchmarks.

#include <memory>

#include "service/api_client.hpp"
#include "service/testing/fake_service.hpp"
#include "service/testing/memory_token_store.hpp"

namespace velmarix::service::testing {

// An ApiClient for the fake service with the user agent "velmarix-client/test".
ApiClientPtr client_for(const FakeService& service, Credentials credentials = {}, ApiClientOptions options = {});

// Stored credentials over an in-memory store.
Credentials stored(const std::shared_ptr<MemoryTokenStore>& store);

// A token answer as the service sends it.
std::string token_answer(std::string_view access, std::string_view refresh, std::uint64_t expires_in);

// The variant's number and the message, for comparing errors in tests.
std::string describe(const content::DepotError& error);

}  // namespace velmarix::service::testing
