#include "service/tokens.hpp"

#include "base/json_value.hpp"

#include <chrono>
#include <limits>

namespace velmarix::service {
namespace {

constexpr std::uint64_t kRefreshMargin = 60;

// How long a store found empty is taken to stay empty.
constexpr std::uint64_t kStoreEmptyFor = 3;

// A service that announces an absurd lifetime must not wrap the expiry into
// the past (which would refresh on every request) or anywhere else.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

StoredTokens tokens_from(const ApiClient& client, const TokenResponse& answer) {
  return {answer.access_token, saturating_add(client.now(), answer.expires_in), answer.refresh_token};
}

// The token endpoints: no bearer token and no retry after a 401.
content::Result<TokenResponse> token_request(const ApiClient& client, std::string_view path,
                                             const nlohmann::json& body) {
  std::string url = client.base() + std::string(path);
  std::string text = base::json::write_sorted(body);
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.push_back("Content-Type: application/json");
  request.body = text;
  request.body_limit = kAnswerLimit;
  auto response = client.http().send(request);
  if (!response) return std::unexpected(network_error(response.error()));
  return read_token_response(*response);
}

content::Result<TokenResponse> sign_in(const ApiClient& client, std::string_view path, const nlohmann::json& body) {
  auto answer = token_request(client, path, body);
  if (!answer) return answer;
  if (auto saved = store_tokens(client, *answer); !saved) return std::unexpected(saved.error());
  return answer;
}

using Cache = ApiClient::TokenCache;

// The forgotten tokens end their session.
content::DepotError forget(TokenStore& store, Cache& cache) REQUIRES(cache.mutex) {
  cache.tokens.reset();
  cache.store_empty_at.reset();
  ++cache.session;
  (void)store.clear(AskUser::no);
  return content::DepotError::Auth{"your session has expired: sign in again"};
}

// Whether the store was found empty less than kStoreEmptyFor seconds ago and
// has announced no change since. A clock set back counts as the mark's end.
bool store_known_empty(const ApiClient& client, const Cache& cache) REQUIRES(cache.mutex) {
  if (!cache.store_empty_at) return false;
  if (client.store()->changes() != cache.store_empty_changes) return false;
  const std::uint64_t now = client.now();
  return now >= *cache.store_empty_at && now - *cache.store_empty_at < kStoreEmptyFor;
}

// Called with the cache locked and no tokens cached: the store's tokens,
// unless the store is known to hold none. Finding none is marked.
content::Result<std::optional<StoredTokens>> read_store(const ApiClient& client, TokenStore& store, Cache& cache,
                                                        AskUser ask = AskUser::no) REQUIRES(cache.mutex) {
  if (ask == AskUser::no && store_known_empty(client, cache)) return std::optional<StoredTokens>{};
  // Taken before the read: a change announced while it runs ends the mark.
  const std::uint64_t changes = client.store()->changes();
  auto loaded = store.load(ask);
  if (loaded && !*loaded) {
    cache.store_empty_at = client.now();
    cache.store_empty_changes = changes;
  } else {
    cache.store_empty_at.reset();
  }
  return loaded;
}

// Marks the cache as refreshing for as long as it lives; on the way out,
// however the refresh ended, the mark is cleared and the waiters woken. It
// lives inside the caller's hold of the cache lock, around any Released.
class RefreshMark {
 public:
  explicit RefreshMark(Cache& cache) REQUIRES(cache.mutex) : cache_(cache) { cache_.refreshing = true; }
  ~RefreshMark() {
    cache_.refreshing = false;
    cache_.refreshed.notify_all();
  }
  RefreshMark(const RefreshMark&) = delete;
  RefreshMark& operator=(const RefreshMark&) = delete;

 private:
  Cache& cache_;
};

// Releases the caller's lock for its lifetime and takes it again when it
// ends, also when the exchange inside throws, so that a RefreshMark outside
// it always finds the lock held.
class SCOPED_CAPABILITY Released {
 public:
  Released(platform::Mutex& mutex, platform::MutexLock& lock) RELEASE(mutex) : lock_(lock) { lock_.unlock(); }
  ~Released() RELEASE() { lock_.lock(); }
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;

 private:
  platform::MutexLock& lock_;
};

// The answer of one refresh: the access token, an error, or nothing when the
// session changed while the service was asked (the caller looks again).
using RefreshOutcome = std::optional<content::Result<std::optional<std::string>>>;

// Called with the cache filled and no refresh running; `lock` holds the
// cache's mutex. The lock is released while the service is asked, so that
// callers holding a token that is still valid are not held up by a slow token
// endpoint, and taken again before the answer touches the cache or the store.
RefreshOutcome refresh(const ApiClient& client, TokenStore& store, Cache& cache, platform::MutexLock& lock,
                       const std::atomic<bool>* cancel) REQUIRES(cache.mutex) {
  RefreshMark mark(cache);
  const std::uint64_t session = cache.session;
  // The request only borrows its address and body.
  const std::string url = client.base() + "/v1/auth/client/refresh";
  const std::string body = base::json::write_sorted(nlohmann::json{{"refresh_token", cache.tokens->refresh_token}});
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.push_back("Content-Type: application/json");
  request.body = body;
  request.body_limit = kAnswerLimit;
  // The refresh is a step of the caller's request: a stalled token endpoint
  // must not outlast the caller's cancel.
  request.cancel = cancel;
  request.want_body = [](std::uint16_t status) { return status != 401 && status != 403; };
  auto response = [&]() REQUIRES(cache.mutex) {
    Released unlocked(cache.mutex, lock);
    return client.http().send(request);
  }();
  // A sign-in or sign-out came in meanwhile: its session is the one to keep.
  if (cache.session != session || !cache.tokens) return std::nullopt;
  if (!response) return std::unexpected(network_error(response.error()));
  if (response->status == 401 || response->status == 403) return std::unexpected(forget(store, cache));
  auto answer = read_token_response(*response);
  if (!answer) return std::unexpected(answer.error());
  // The service has rotated the tokens already: the old refresh token is
  // spent, so the new tokens are kept in memory even if the store refuses
  // them, and the store's error is still reported.
  cache.tokens = tokens_from(client, *answer);
  if (auto saved = store.save(*cache.tokens, AskUser::no); !saved) return std::unexpected(saved.error());
  return cache.tokens->access_token;
}

// Waits until the refresh under way has ended, or answers false as soon as
// `cancel` is set: that refresh may be another caller's, which no cancel of
// this one ends, so the flag is looked at while it lasts.
bool await_refresh(Cache& cache, const std::atomic<bool>* cancel) REQUIRES(cache.mutex) {
  if (!cancel) {
    cache.refreshed.wait(cache.mutex);
    return true;
  }
  while (cache.refreshing) {
    if (cancel->load()) return false;
    (void)cache.refreshed.wait_for(cache.mutex, std::chrono::milliseconds(100));
  }
  return true;
}

// Called with the cache locked and filled: whether an unforced call hands
// out the cached token as it is, without refreshing or waiting.
bool serves_unforced(const ApiClient& client, const Cache& cache) REQUIRES(cache.mutex) {
  const StoredTokens& t = *cache.tokens;
  if (t.access_expires_at > saturating_add(client.now(), kRefreshMargin)) return true;
  // Without a refresh token the old one goes out; the service's 401 then
  // brings the forced call that ends the session.
  if (t.refresh_token.empty()) return true;
  // Another caller is renewing it; until it has expired the token still
  // serves, and only then is the refresh waited for.
  return cache.refreshing && t.access_expires_at > client.now();
}

}  // namespace

std::optional<std::optional<std::string>> cached_access_token(const ApiClient& client) {
  const auto& creds = client.credentials().value;
  if (std::holds_alternative<Credentials::None>(creds)) return std::optional<std::string>{};
  if (auto* fixed = std::get_if<Credentials::Token>(&creds)) return std::optional<std::string>{fixed->token};
  auto& cache = client.token_cache();
  // Held by a call into the token store or by a refresh keeping its answer:
  // that is a wait this function never makes.
  if (!cache.mutex.try_lock()) return std::nullopt;
  platform::MutexLock lock(cache.mutex, std::adopt_lock);
  if (!cache.tokens) {
    if (store_known_empty(client, cache)) return std::optional<std::string>{};
    return std::nullopt;
  }
  if (!serves_unforced(client, cache)) return std::nullopt;
  return std::optional{cache.tokens->access_token};
}

content::Result<std::optional<std::string>> valid_access_token(const ApiClient& client, bool force,
                                                               std::string_view rejected,
                                                               const std::atomic<bool>* cancel) {
  const auto& creds = client.credentials().value;
  if (std::holds_alternative<Credentials::None>(creds)) return std::optional<std::string>{};
  if (auto* fixed = std::get_if<Credentials::Token>(&creds)) return std::optional<std::string>{fixed->token};
  TokenStore& store = *client.store();

  auto& cache = client.token_cache();
  platform::MutexLock lock(cache.mutex);
  for (;;) {
    if (!cache.tokens) {
      auto loaded = read_store(client, store, cache);
      if (!loaded) return std::unexpected(loaded.error());
      if (!*loaded) return std::optional<std::string>{};
      cache.tokens = std::move(**loaded);
    }
    const StoredTokens& t = *cache.tokens;
    if (!force) {
      if (serves_unforced(client, cache)) return std::optional{t.access_token};
      if (cache.refreshing) {
        if (!await_refresh(cache, cancel)) return std::unexpected(content::DepotError::Cancelled{});
        continue;
      }
    } else {
      if (!rejected.empty() && t.access_token != rejected) return std::optional{t.access_token};
      if (cache.refreshing) {
        // The refresh under way may well replace the refused token.
        if (!await_refresh(cache, cancel)) return std::unexpected(content::DepotError::Cancelled{});
        continue;
      }
      if (t.refresh_token.empty()) return std::unexpected(forget(store, cache));
    }
    if (auto outcome = refresh(client, store, cache, lock, cancel)) return std::move(*outcome);
  }
}

content::Status store_tokens(const ApiClient& client, const TokenResponse& answer) {
  TokenStore* store = client.store();
  if (!store) return {};
  StoredTokens tokens = tokens_from(client, answer);
  // Under the cache lock, so that a refresh running at the same time cannot
  // leave the store holding one session and the cache another.
  auto& cache = client.token_cache();
  platform::MutexLock lock(cache.mutex);
  // A sign-in is the user's own action: the store may ask them once.
  if (auto saved = store->save(tokens, AskUser::yes); !saved) return saved;
  cache.tokens = std::move(tokens);
  cache.store_empty_at.reset();
  ++cache.session;
  return {};
}

bool is_signed_in(const ApiClient& client) {
  const auto& creds = client.credentials().value;
  if (std::holds_alternative<Credentials::None>(creds)) return false;
  if (std::holds_alternative<Credentials::Token>(creds)) return true;
  auto& cache = client.token_cache();
  platform::MutexLock lock(cache.mutex);
  return holds_tokens(client, cache);
}

bool known_signed_out(const ApiClient& client) {
  const auto& creds = client.credentials().value;
  if (std::holds_alternative<Credentials::None>(creds)) return true;
  if (std::holds_alternative<Credentials::Token>(creds)) return false;
  auto& cache = client.token_cache();
  if (!cache.mutex.try_lock()) return false;
  platform::MutexLock lock(cache.mutex, std::adopt_lock);
  return !cache.tokens && store_known_empty(client, cache);
}

void load_tokens_asking_user(const ApiClient& client) {
  TokenStore* store = client.store();
  if (!store) return;
  auto& cache = client.token_cache();
  platform::MutexLock lock(cache.mutex);
  if (cache.tokens) return;
  auto loaded = read_store(client, *store, cache, AskUser::yes);
  if (loaded && *loaded) cache.tokens = std::move(**loaded);
}

std::uint64_t session_generation(const ApiClient& client) { return client.token_cache().session.load(); }

bool holds_tokens(const ApiClient& client, ApiClient::TokenCache& cache) {
  if (cache.tokens) return true;
  // The tokens stay in the store: only a caller that sends them fills the
  // cache.
  auto loaded = read_store(client, *client.store(), cache);
  return loaded && loaded->has_value();
}

content::Result<TokenResponse> exchange_code(const ApiClient& client, std::string_view code,
                                             std::string_view code_verifier) {
  return sign_in(client, "/v1/auth/client/token", {{"code", code}, {"code_verifier", code_verifier}});
}

content::Result<TokenResponse> dev_login(const ApiClient& client, std::string_view email, std::string_view install_id,
                                         std::string_view client_name) {
  return sign_in(client, "/v1/dev/login", {{"client", client_name}, {"email", email}, {"install_id", install_id}});
}

content::Status revoke_session(const ApiClient& client) {
  auto answer = request_json(client, "POST", "/v1/auth/client/revoke", nlohmann::json::object());
  if (TokenStore* store = client.store()) {
    // Cache and store are emptied under one hold of the lock: a request in
    // between would otherwise load the old tokens back into the cache.
    auto& cache = client.token_cache();
    platform::MutexLock lock(cache.mutex);
    cache.tokens.reset();
    cache.store_empty_at.reset();
    ++cache.session;
    // As is a sign-out.
    if (auto cleared = store->clear(AskUser::yes); !cleared) return cleared;
  }
  if (answer || answer.error().is<content::DepotError::Auth>()) return {};
  return std::unexpected(answer.error());
}

}  // namespace velmarix::service
