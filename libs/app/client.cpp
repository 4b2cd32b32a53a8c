#include "app/client.hpp"

#include <variant>

#include "service/token_store.hpp"
#include "service/tokens.hpp"

namespace velmarix::app {

std::string base_url(std::string_view address) {
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  return std::string(address);
}

bool signed_in_now(Client& client) {
  const service::ApiClient& api = *client.api;
  const auto& creds = api.credentials().value;
  if (std::holds_alternative<service::Credentials::None>(creds)) return false;
  if (std::holds_alternative<service::Credentials::Token>(creds)) return true;
  auto& cache = api.token_cache();
  if (!cache.mutex.try_lock()) return client.signed_in_hint.load();
  platform::MutexLock lock(cache.mutex, std::adopt_lock);
  // The store is read under the cache lock, as every token operation does;
  // it is local (the credential vault), never the service.
  bool signed_in = service::holds_tokens(api, cache);
  client.signed_in_hint.store(signed_in);
  return signed_in;
}

}  // namespace velmarix::app
