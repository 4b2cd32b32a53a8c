#include "app/client.hpp"

#include <variant>

#include "depot/token_store.hpp"

namespace velmarix::app {

std::string base_url(std::string_view address) {
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  return std::string(address);
}

bool signed_in_now(Client& client) {
  const depot::ApiClient& api = *client.api;
  const auto& creds = api.credentials().value;
  if (std::holds_alternative<depot::Credentials::None>(creds)) return false;
  if (std::holds_alternative<depot::Credentials::Token>(creds)) return true;
  auto& cache = api.token_cache();
  std::unique_lock lock(cache.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return client.signed_in_hint.load();
  bool cached = cache.tokens.has_value();
  lock.unlock();
  bool signed_in = cached;
  if (!cached) {
    auto loaded = api.store()->load();
    signed_in = loaded && loaded->has_value();
  }
  client.signed_in_hint.store(signed_in);
  return signed_in;
}

}  // namespace velmarix::app
