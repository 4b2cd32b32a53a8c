/*
 * Builds ApiClients aimed at a FakeService and the small values tests feed them or compare: stored
 * credentials over an in-memory store, a service-style token answer, and an error's text with its
 * variant number.
 */
#include "service/testing/api_fixture.hpp"

#include "base/json_value.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

namespace velmarix::service::testing {

ApiClientPtr client_for(const FakeService& service, Credentials credentials, ApiClientOptions options) {
  auto client = new_api_client(service.base_url(), "velmarix-client/test", std::move(credentials), std::move(options));
  // A client that cannot be built aborts the whole test process, so callers use the returned
  // pointer without checking it.
  if (!client) std::abort();
  return *client;
}

Credentials stored(const std::shared_ptr<MemoryTokenStore>& store) { return {Credentials::Stored{store}}; }

std::string token_answer(std::string_view access, std::string_view refresh, std::uint64_t expires_in) {
  nlohmann::json body = {{"access_token", access},
                         {"refresh_token", refresh},
                         {"expires_in", expires_in},
                         {"user", {{"id", "u-1"}}}};
  return body.dump();
}

std::string describe(const content::DepotError& error) {
  return "#" + std::to_string(static_cast<int>(error.kind())) + " " + error.message();
}

}  // namespace velmarix::service::testing
