#include "service/tokens.hpp"

#include "base/json_value.hpp"
#include "service/ended_sessions.hpp"
#include "service/latest_renewal.hpp"
#include "service/renewal_settle.hpp"
#include "service/sealed_renewal.hpp"
#include "service/store_turn.hpp"
#include "service/unsaved_renewal.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>
#include <utility>

namespace velmarix::service {
namespace {

// The settling of a renewal, and what it shares with the rest of this file
// (renewal_settle.hpp).
using detail::adopt_session;
using detail::Cache;
using detail::forget;
using detail::give_key_if_free;
using detail::give_renewal_key;
using detail::keep_taken_renewal;
using detail::RefreshOutcome;
using detail::settle;
using detail::signed_out_here;
using detail::take_newer_from_store;
using detail::TokenResult;
using detail::tokens_from;

constexpr std::uint64_t kRefreshMargin = 60;

constexpr std::string_view kLockedRenewal =
    "the desktop keyring is locked: another Velmarix window or tool renewed the sign-in and keeps it there; open "
    "the keyring to go on";

constexpr std::string_view kRenewalLost = "your sign-in could not be kept while the keyring was locked: sign in again";

constexpr std::string_view kKeyNotKept =
    "the desktop keyring is locked: the sign-in, stored by an earlier version, is renewed once it opens";

constexpr std::string_view kRenewalNotKeptAside =
    "the desktop keyring is locked and the state folder cannot keep a renewal of the sign-in: open the keyring to "
    "go on";

// How long a store found empty is taken to stay empty.
constexpr std::uint64_t kStoreEmptyFor = 3;

// A service that announces an absurd lifetime must not wrap the expiry into
// the past (which would refresh on every request) or anywhere else.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A POST to a token endpoint: no bearer token and no retry after a 401; a
// busy service is asked again as every request does.
// `want_body` as in HttpRequest.
std::expected<HttpResponse, HttpFailure> post_to_token_endpoint(const ApiClient& client, std::string_view path,
                                                                const nlohmann::json& body,
                                                                std::function<bool(std::uint16_t)> want_body = {}) {
  // The request only borrows its address and body.
  const std::string url = client.base() + std::string(path);
  const std::string text = base::json::write_sorted(body);
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.push_back("Content-Type: application/json");
  request.body = text;
  request.body_limit = kAnswerLimit;
  request.want_body = std::move(want_body);
  return send_retrying_busy(client, request);
}

content::Result<TokenResponse> token_request(const ApiClient& client, std::string_view path,
                                             const nlohmann::json& body) {
  auto response = post_to_token_endpoint(client, path, body);
  if (!response) return std::unexpected(network_error(response.error()));
  return read_token_response(*response);
}

// Ends at the service a session that the store could not keep (a keyring
// the user did not open): no one holds its tokens, so no one would end it
// before it runs out. What the service answers changes nothing here.
void revoke_unkept(const ApiClient& client, const TokenResponse& answer) {
  // The request only borrows its address.
  const std::string url = client.base() + "/v1/auth/client/revoke";
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.push_back("Authorization: Bearer " + answer.access_token);
  request.headers.push_back("Content-Type: application/json");
  request.body = "{}";
  request.body_limit = kAnswerLimit;
  (void)send_retrying_busy(client, request);
}

content::Result<TokenResponse> sign_in(const ApiClient& client, std::string_view path, const nlohmann::json& body) {
  if (TokenStore* store = client.store()) {
    if (auto reachable = store->reachable(); !reachable) return std::unexpected(reachable.error());
  }
  auto answer = token_request(client, path, body);
  if (!answer) return answer;
  if (auto saved = store_tokens(client, *answer); !saved) {
    revoke_unkept(client, *answer);
    return std::unexpected(saved.error());
  }
  return answer;
}

// Clears the store unless it holds a live session other than `ours`: one
// that a sign-in elsewhere saved there, which could not wait for its turn.
void clear_unless_another(TokenStore& store, const Cache& cache, const std::optional<StoredTokens>& ours)
    REQUIRES(cache.mutex) {
  auto held = store.load(AskUser::no);
  if (held && *held && ours && !same_session(**held, *ours) && !signed_out_here(cache, **held) &&
      !session_ended(store, **held)) {
    return;
  }
  (void)store.clear(AskUser::no);
}

}  // namespace

// What the settling of a renewal shares with the rest of the token logic: the
// tokens of an answer and the changes of the cached session.
namespace detail {

// The tokens of `answer`, for the session named `session` with the renewal
// key `key`.
StoredTokens tokens_from(const ApiClient& client, const TokenResponse& answer, std::string session, std::string key) {
  std::optional<std::string> account;
  if (!answer.user.id.empty()) account = answer.user.id;
  return {answer.access_token,  saturating_add(client.now(), answer.expires_in),
          answer.refresh_token, std::move(account),
          std::move(session),   std::move(key)};
}

// Whether these are the tokens of the session this client signed out.
bool signed_out_here(const Cache& cache, const StoredTokens& tokens) REQUIRES(cache.mutex) {
  return cache.signed_out && same_session(*cache.signed_out, tokens);
}

// The forgotten tokens end their session, which the listener hears of.
content::DepotError forget(TokenStore& store, Cache& cache) REQUIRES(cache.mutex) {
  const std::optional<StoredTokens> ours = std::move(cache.tokens);
  cache.tokens.reset();
  cache.store_empty_at.reset();
  cache.spent_in_store.reset();
  cache.held_none = true;
  cache.announce = true;
  ++cache.session;
  clear_unless_another(store, cache, ours);
  return content::DepotError::Auth{"your session has expired: sign in again"};
}

// Tokens of a session this client has not held: a sign-in for this client
// as much as one of its own, so the session count moves (what was learnt of
// the old session is dropped) and the listener hears of it.
void adopt_session(Cache& cache, StoredTokens tokens) REQUIRES(cache.mutex) {
  cache.tokens = std::move(tokens);
  cache.store_empty_at.reset();
  cache.spent_in_store.reset();
  cache.held_none = false;
  cache.announce = true;
  ++cache.session;
}

// Another process of the user (a second client, the headless driver) shares
// the store, and may have refreshed the cached session already: the store
// then holds a refresh token other than the cached one (and other than one
// this client spent itself) under the same account. Those tokens carry the
// session on, and the cached refresh token, which that refresh spent, is
// never sent. Tokens of another account, or whose account is not known (an
// older build wrote them), are that process's sign-in: taken as a new session
// of this client's, whose user the profile then names. Answers whether the
// cache changed.
bool take_newer_from_store(const ApiClient& client, TokenStore& store, Cache& cache, const StoreTurn* saving)
    REQUIRES(cache.mutex) {
  auto looked = store.look(AskUser::no);
  if (!looked || !looked->tokens) return false;
  StoredTokens& tokens = *looked->tokens;
  if (tokens.refresh_token == cache.tokens->refresh_token) return false;
  if (cache.spent_in_store && tokens.refresh_token == *cache.spent_in_store) return false;
  if (signed_out_here(cache, tokens) || session_ended(store, tokens)) return false;
  const auto& account = cache.tokens->account;
  if (!account || tokens.account != account) {
    adopt_session(cache, std::move(tokens));
  } else {
    cache.tokens = std::move(tokens);
    cache.spent_in_store.reset();
    drop_unsaved_renewal(cache);
  }
  if (looked->unsaved_over) keep_taken_renewal(client, store, cache, *looked->unsaved_over, saving);
  give_key_if_free(store, cache, saving);
  return true;
}

// Called with the cache holding the renewal kept aside that the store gave
// without taking it (TokenStore::Look::unsaved_over, `over`): it is this
// process's to save now, as one it made itself. Saved at once under the
// save lock `saving` where the caller holds it; otherwise kept unsaved over
// the spent tokens the store holds, which a later renewal made while the
// keyring is locked then replaces too, and saved once the store takes it.
void keep_taken_renewal(const ApiClient& client, TokenStore& store, Cache& cache, const std::string& over,
                        const StoreTurn* saving) REQUIRES(cache.mutex) {
  if (saving && saving->has_value() && store.save(*cache.tokens, AskUser::no)) return;
  cache.spent_in_store = over;
  keep_unsaved_renewal(client, cache);
}

// Tokens an older build stored carry no renewal key: a renewal of them that
// the store refused could not be set aside so that the store's tokens open
// it. Gives them one in the store, under its save lock `saving`, while the
// store still holds them; fails when the keyring is locked, and the refresh
// then waits for it to open. Where the store keeps no renewal aside, holds
// other tokens, or refuses the key for another reason (as it will refuse
// the renewal), the key goes in the cache only, for the renewal to carry.
content::Status give_renewal_key(TokenStore& store, Cache& cache, const StoreTurn& saving) REQUIRES(cache.mutex) {
  if (cache.tokens->renewal_key) return {};
  std::string key = new_renewal_key();
  if (store.sets_aside()) {
    if (!saving) return std::unexpected(saving.error().error);
    auto looked = store.look(AskUser::no);
    if (looked && looked->locked) return std::unexpected(keyring_locked_error(std::string(kKeyNotKept)));
    if (looked && looked->tokens && looked->tokens->refresh_token == cache.tokens->refresh_token &&
        !looked->tokens->renewal_key) {
      StoredTokens keyed = *looked->tokens;
      keyed.renewal_key = key;
      auto saved = store.save(keyed, AskUser::no);
      if (!saved && keyring_locked(saved.error())) return saved;
    }
  }
  cache.tokens->renewal_key = std::move(key);
  return {};
}

// give_renewal_key as soon as tokens without a key are cached, when the save
// lock is free (or `saving` holds it): the keyring is open now, and may be
// locked by their first renewal.
void give_key_if_free(TokenStore& store, Cache& cache, const StoreTurn* saving) REQUIRES(cache.mutex) {
  if (!cache.tokens || cache.tokens->renewal_key || !store.sets_aside()) return;
  if (saving && saving->has_value()) {
    (void)give_renewal_key(store, cache, *saving);
    return;
  }
  const StoreTurn free = take_save_lock(store, std::chrono::milliseconds(0));
  if (free) (void)give_renewal_key(store, cache, free);
}

}  // namespace detail

namespace {

// The listener to tell of a change the token logic made on its own, once
// the caller has released the lock; none when there is nothing to tell.
std::function<void()> take_announcement(Cache& cache) REQUIRES(cache.mutex) {
  if (!std::exchange(cache.announce, false)) return {};
  return cache.listener;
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
content::Result<TokenStore::Look> read_store(const ApiClient& client, TokenStore& store, Cache& cache,
                                             AskUser ask = AskUser::no) REQUIRES(cache.mutex) {
  if (ask == AskUser::no && store_known_empty(client, cache)) return TokenStore::Look{};
  // Taken before the read: a change announced while it runs ends the mark.
  const std::uint64_t changes = client.store()->changes();
  auto loaded = store.look(ask);
  if (loaded && loaded->tokens && (signed_out_here(cache, *loaded->tokens) || session_ended(store, *loaded->tokens))) {
    // Left behind by a sign-out that could not clear the store, here or in
    // another process of the user: the store gives them out again, so it
    // now lets them be cleared too.
    (void)store.clear(AskUser::no);
    loaded = TokenStore::Look{};
  }
  if (loaded && !loaded->tokens) {
    cache.held_none = true;
    cache.store_empty_at = client.now();
    cache.store_empty_changes = changes;
  } else {
    cache.store_empty_at.reset();
  }
  return loaded;
}

// Tokens read from the store into the empty cache. After this client held
// no session, they are another process's sign-in.
void fill_from_store(const ApiClient& client, TokenStore& store, Cache& cache, TokenStore::Look looked)
    REQUIRES(cache.mutex) {
  if (cache.held_none) {
    adopt_session(cache, std::move(*looked.tokens));
  } else {
    cache.tokens = std::move(*looked.tokens);
  }
  if (looked.unsaved_over) keep_taken_renewal(client, store, cache, *looked.unsaved_over, nullptr);
  give_key_if_free(store, cache, nullptr);
}

// Ends the refresh under way: its waiters get `outcome`.
void end_refresh(Cache& cache, RefreshOutcome outcome) REQUIRES(cache.mutex) {
  cache.refresh_outcome = std::move(outcome);
  cache.refreshing = false;
  ++cache.refreshes_ended;
  cache.refreshed.notify_all();
}

// What ends a refresh for session `session` before its request: no turn at
// the store's lock, a sign-in or sign-out meanwhile, tokens another process
// stored, or a sign-out of the session in another process. Nothing when the
// request is to go out.
std::optional<RefreshOutcome> ends_before_request(const ApiClient& client, TokenStore& store, Cache& cache,
                                                  std::uint64_t session, const StoreTurn& turn) REQUIRES(cache.mutex) {
  if (!turn) return RefreshOutcome{std::unexpected(turn.error().error)};
  if (cache.session != session || !cache.tokens) return RefreshOutcome{};
  if (take_newer_from_store(client, store, cache, nullptr)) return RefreshOutcome{};
  if (session_ended(store, *cache.tokens)) return RefreshOutcome{std::unexpected(forget(store, cache))};
  // Another process renewed the session since these tokens, and the store
  // does not give its tokens: their refresh token is spent, and sending it
  // would end the session for all. Locked, the keyring keeps the renewal
  // until it opens; open, the renewal has not reached it yet (its process
  // waits to save it).
  if (renewed_since(store, *cache.tokens)) {
    auto looked = store.look(AskUser::no);
    const bool locked = looked && looked->locked;
    // Open, the keyring lacks the renewal, and no process holds it or kept
    // it aside: it is lost with its process, and the session with it.
    // Waiting would be for ever, and sending the spent token a replay.
    if (looked && !locked && renewal_lost(store, *cache.tokens)) {
      cache.renewal_lost = true;
      (void)forget(store, cache);
      return RefreshOutcome{std::unexpected(content::DepotError::Auth{std::string(kRenewalLost)})};
    }
    return RefreshOutcome{
        std::unexpected(locked ? keyring_locked_error(std::string(kLockedRenewal)) : renewal_unfinished_error())};
  }
  return std::nullopt;
}

// What ends a refresh that is otherwise to send the refresh token of the
// cached tokens: a key for tokens an older build stored that the store
// cannot take (`keying`: its save lock, when they had none), or a line
// naming the token as sent that cannot be written while the keyring is
// locked, which would leave a renewal it refuses nowhere to outlast this
// process. Nothing when the request goes out, the line written where it
// could be.
std::optional<RefreshOutcome> ends_before_sending(TokenStore& store, Cache& cache, const StoreTurn& keying)
    REQUIRES(cache.mutex) {
  if (auto keyed = give_renewal_key(store, cache, keying); !keyed) {
    return RefreshOutcome{TokenResult{std::unexpected(keyed.error())}};
  }
  if (mark_sending(store, *cache.tokens)) return std::nullopt;
  // Open, the keyring takes the renewal a moment from now.
  auto looked = store.look(AskUser::no);
  if (looked && !looked->locked) return std::nullopt;
  return RefreshOutcome{TokenResult{std::unexpected(keyring_locked_error(std::string(kRenewalNotKeptAside)))}};
}

// Whether the service's answer to a refresh leaves the refresh token it was
// sent unspent: no answer, or one refusing for another reason than the
// token. An answer of success spent it, however it reads.
bool left_unspent(const std::expected<HttpResponse, HttpFailure>& response) {
  if (!response) return true;
  const auto status = response->status;
  return status != 401 && status != 403 && (status < 200 || status > 299);
}

// The store's turn for a refresh, tried every few milliseconds for up to
// `wait`. Each try is made under the cache's turn_probe lock, and a turn
// taken is counted there before that lock is let go.
StoreTurn take_refresh_turn(const TokenStore& store, Cache& cache, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    {
      platform::MutexLock lock(cache.turn_probe);
      StoreTurn turn = take_turn(store, std::chrono::milliseconds(0));
      if (turn) ++cache.refresh_turns;
      if (turn || !turn.error().timed_out || std::chrono::steady_clock::now() >= deadline) return turn;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

// A turn take_refresh_turn gave, held until the refresh ends; let go before
// it is no longer counted, so that the count never misses a turn held.
class RefreshTurn {
 public:
  RefreshTurn(Cache& cache, StoreTurn turn) : cache_(cache), turn_(std::move(turn)) {}
  ~RefreshTurn() {
    if (!turn_) return;
    turn_->reset();
    platform::MutexLock lock(cache_.turn_probe);
    --cache_.refresh_turns;
  }
  RefreshTurn(const RefreshTurn&) = delete;
  RefreshTurn& operator=(const RefreshTurn&) = delete;
  const StoreTurn& get() const { return turn_; }

 private:
  Cache& cache_;
  StoreTurn turn_;
};

// One refresh, from the request to its end. No caller's cancel reaches it:
// the service rotates the tokens as it answers, so a refresh cut short would
// leave the client with a refresh token the service has spent, whose next
// use it takes for a replay that ends the session. The HTTP client's own
// timeouts bound it.
//
// The processes of the user that share the store renew its tokens one at a
// time, each holding the store's lock file from its read of the store to its
// save: two that read the same expiry would otherwise both send the same
// refresh token, and the service takes the second for a replay that ends the
// session for all. The later one finds the earlier one's tokens in the store
// and carries on with them, sending nothing.
void run_refresh(const ApiClient& client, std::uint64_t session, const std::string& refresh_token) {
  auto& cache = client.token_cache();
  TokenStore& store = *client.store();
  StoreTurn taken = take_refresh_turn(store, cache, std::chrono::milliseconds(0));
  if (!taken && taken.error().timed_out) {
    {
      platform::MutexLock lock(cache.mutex);
      cache.awaiting_turn = std::chrono::steady_clock::now();
      cache.refreshed.notify_all();
    }
    taken = take_refresh_turn(store, cache, kRefreshLockWait);
  }
  const RefreshTurn turn(cache, std::move(taken));
  // Tokens without a renewal key get theirs under the save lock, taken
  // before the cache lock as every save lock is.
  bool keyless = false;
  {
    platform::MutexLock lock(cache.mutex);
    keyless = cache.tokens && !cache.tokens->renewal_key && store.sets_aside();
  }
  const StoreTurn keying = keyless ? take_save_lock(store, kSaveLockWait)
                                   : StoreTurn{std::unexpected(TurnRefused{true, renewal_unfinished_error()})};
  bool send = false;
  StoredTokens sent;
  std::function<void()> tell;
  {
    platform::MutexLock lock(cache.mutex);
    cache.awaiting_turn.reset();
    std::optional<RefreshOutcome> early = ends_before_request(client, store, cache, session, turn.get());
    if (!early) early = ends_before_sending(store, cache, keying);
    if (early) {
      end_refresh(cache, std::move(*early));
    } else {
      send = true;
      sent = *cache.tokens;
    }
    tell = take_announcement(cache);
  }
  if (tell) tell();
  if (!send) return;

  auto response = post_to_token_endpoint(client, "/v1/auth/client/refresh", {{"refresh_token", refresh_token}},
                                         [](std::uint16_t status) { return status != 401 && status != 403; });
  if (left_unspent(response)) unmark_sending(store, sent);
  // Held from the look at the store to the save, before the cache lock.
  const StoreTurn saving = take_save_lock(store, kSaveLockWait);
  {
    platform::MutexLock lock(cache.mutex);
    end_refresh(cache, settle(client, store, cache, session, refresh_token, response, saving));
    tell = take_announcement(cache);
  }
  if (tell) tell();
}

// Starts a refresh of the cached tokens on a thread of its own, which holds
// the client until the refresh ends; answers the refresh's number.
std::uint64_t start_refresh(const ApiClient& client, Cache& cache) REQUIRES(cache.mutex) {
  cache.refreshing = true;
  std::thread(
      [owner = client.shared_from_this(), session = cache.session.load(), refresh_token = cache.tokens->refresh_token] {
    run_refresh(*owner, session, refresh_token);
  }).detach();
  return ++cache.refreshes_started;
}

// How long a user's action may still wait for the store's turn: what is
// left of the user's wait since a refresh began to wait for it (the turn is
// known to be held since then), all of it when none waits.
std::chrono::milliseconds turn_wait_left(const Cache& cache) REQUIRES(cache.mutex) {
  if (!cache.awaiting_turn) return cache.user_lock_wait;
  const auto waited = std::chrono::steady_clock::now() - *cache.awaiting_turn;
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(cache.user_lock_wait - waited),
                  std::chrono::milliseconds(0));
}

// Whether another process holds the store's turn now. Taken and let go at
// once when it is free: the refresh that waits for it takes it a moment
// later. A turn this client's refresh holds is not another's: that refresh
// may have taken it a moment ago and now wait for the cache lock.
bool turn_held_elsewhere(TokenStore& store, Cache& cache) REQUIRES(cache.mutex) {
  platform::MutexLock lock(cache.turn_probe);
  if (cache.refresh_turns > 0) return false;
  const StoreTurn turn = take_turn(store, std::chrono::milliseconds(0));
  return !turn && turn.error().timed_out;
}

// Waits for refresh `number` to end and gives its outcome (nothing when a
// later refresh has ended too: the cache then tells). Ends with Cancelled as
// soon as `cancel` is set: the refresh goes on without this caller.
//
// While the refresh waits for its turn at the store, which a process that
// never lets go can hold for as long as the refresh's bound, an unforced
// caller (`serve`) gets the cached token as long as it has not expired, and
// the turn is not waited for longer than a user's action would, counted
// from when the refresh began to wait for it: after that a caller fails at
// once with the renewal unfinished, its tokens kept, and the refresh keeps
// its place in the queue.
RefreshOutcome await_refresh(const ApiClient& client, Cache& cache, std::uint64_t number, bool serve,
                             const std::atomic<bool>* cancel) REQUIRES(cache.mutex) {
  while (cache.refreshes_ended < number) {
    if (cache.awaiting_turn) {
      // A sign-out elsewhere (its revoke refused this token) ends the wait:
      // the session is over, whoever holds the turn.
      if (cache.tokens && session_ended(*client.store(), *cache.tokens)) {
        return std::unexpected(forget(*client.store(), cache));
      }
      if (serve && cache.tokens && cache.tokens->access_expires_at > client.now()) {
        return TokenResult{cache.tokens->access_token};
      }
      // The holder may have let go a moment ago, before the refresh has
      // seen it: its callers then wait for the refresh that follows.
      if (turn_wait_left(cache) == std::chrono::milliseconds(0) && turn_held_elsewhere(*client.store(), cache)) {
        return std::unexpected(renewal_unfinished_error());
      }
    }
    if (cancel && cancel->load()) return std::unexpected(content::DepotError::Cancelled{});
    if (!cancel && !cache.awaiting_turn) {
      cache.refreshed.wait(cache.mutex);
      continue;
    }
    (void)cache.refreshed.wait_for(cache.mutex, std::chrono::milliseconds(50));
  }
  if (cache.refreshes_ended != number) return std::nullopt;
  return cache.refresh_outcome;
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
  if (!serves_unforced(client, cache) || session_ended(*client.store(), *cache.tokens)) return std::nullopt;
  return std::optional{cache.tokens->access_token};
}

namespace {

// valid_access_token for Stored credentials, with the cache locked.
TokenResult token_for(const ApiClient& client, Cache& cache, bool force, std::string_view rejected,
                      const std::atomic<bool>* cancel) REQUIRES(cache.mutex) {
  TokenStore& store = *client.store();
  for (;;) {
    if (!cache.tokens) {
      auto loaded = read_store(client, store, cache);
      if (!loaded) return std::unexpected(loaded.error());
      if (!loaded->tokens) return std::optional<std::string>{};
      fill_from_store(client, store, cache, std::move(*loaded));
    } else if (session_ended(store, *cache.tokens)) {
      // Signed out in another process of the user, whatever renewal of the
      // session this one holds: it is not used again.
      return std::unexpected(forget(store, cache));
    }
    if (!force) {
      if (serves_unforced(client, cache)) return std::optional{cache.tokens->access_token};
    } else if (!rejected.empty() && cache.tokens->access_token != rejected) {
      return std::optional{cache.tokens->access_token};
    }
    // The refresh under way renews the token this call needs, or the one a
    // 401 refused; otherwise this call starts one.
    std::uint64_t number = cache.refreshes_started;
    if (!cache.refreshing) {
      if (take_newer_from_store(client, store, cache, nullptr)) continue;
      if (cache.tokens->refresh_token.empty()) return std::unexpected(forget(store, cache));
      number = start_refresh(client, cache);
    }
    if (auto outcome = await_refresh(client, cache, number, !force, cancel)) {
      // A renewal that waits for the keyring to open: the token that has
      // not expired yet still serves the calls that do not need a new one.
      const bool locked = !*outcome && keyring_locked(outcome->error());
      if (locked && !force && cache.tokens && cache.tokens->access_expires_at > client.now()) {
        return std::optional{cache.tokens->access_token};
      }
      return std::move(*outcome);
    }
  }
}

}  // namespace

content::Result<std::optional<std::string>> valid_access_token(const ApiClient& client, bool force,
                                                               std::string_view rejected,
                                                               const std::atomic<bool>* cancel,
                                                               std::optional<std::string_view> account) {
  const auto& creds = client.credentials().value;
  if (std::holds_alternative<Credentials::None>(creds)) return std::optional<std::string>{};
  if (auto* fixed = std::get_if<Credentials::Token>(&creds)) return std::optional<std::string>{fixed->token};

  auto& cache = client.token_cache();
  TokenResult token;
  std::function<void()> tell;
  {
    platform::MutexLock lock(cache.mutex);
    token = token_for(client, cache, force, rejected, cancel);
    if (account && token && *token) {
      const bool ours = cache.tokens && cache.tokens->account && *cache.tokens->account == *account;
      if (!ours) token = std::unexpected(content::DepotError::Auth{"signed in to another account"});
    }
    tell = take_announcement(cache);
  }
  if (tell) tell();
  return token;
}

content::Status store_tokens(const ApiClient& client, const TokenResponse& answer) {
  TokenStore* store = client.store();
  if (!store) return {};
  StoredTokens tokens = tokens_from(client, answer, new_session_id(), new_renewal_key());
  // Taken before the cache lock, which no one holds while waiting for it: a
  // refresh of another process then never saves its session over this one.
  // A turn the user's action cannot wait for goes on without it; a lock that
  // cannot be had at all fails the sign-in, naming its path.
  auto& cache = client.token_cache();
  const StoreTurn turn = take_turn(*store, user_turn_wait(cache));
  if (!turn && !turn.error().timed_out) return std::unexpected(turn.error().error);
  // Without the turn too, the save is made under the save lock, which a
  // renewal elsewhere holds from its look at the store to its own save only:
  // this save then comes after that save, never between the two.
  const StoreTurn saving = take_save_lock(*store, kSaveLockWait);
  if (!saving && !saving.error().timed_out) return std::unexpected(saving.error().error);
  // Under the cache lock, so that a refresh running at the same time cannot
  // leave the store holding one session and the cache another.
  platform::MutexLock lock(cache.mutex);
  // A sign-in is the user's own action: the store may ask them once.
  if (auto saved = store->save(tokens, AskUser::yes); !saved) return saved;
  cache.tokens = std::move(tokens);
  cache.store_empty_at.reset();
  cache.spent_in_store.reset();
  drop_unsaved_renewal(cache);
  cache.held_none = false;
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
  std::function<void()> tell;
  {
    platform::MutexLock lock(cache.mutex);
    if (cache.tokens) return;
    auto loaded = read_store(client, *store, cache, AskUser::yes);
    if (loaded && loaded->tokens) fill_from_store(client, *store, cache, std::move(*loaded));
    tell = take_announcement(cache);
  }
  if (tell) tell();
}

std::uint64_t session_generation(const ApiClient& client) { return client.token_cache().session.load(); }

std::optional<std::string> session_account(const ApiClient& client) {
  if (!client.store()) return std::nullopt;
  auto& cache = client.token_cache();
  platform::MutexLock lock(cache.mutex);
  if (!cache.tokens) return std::nullopt;
  return cache.tokens->account;
}

void confirm_account(const ApiClient& client, std::uint64_t session, std::string_view account) {
  if (!client.store() || account.empty()) return;
  auto& cache = client.token_cache();
  platform::MutexLock lock(cache.mutex);
  if (cache.session != session || !cache.tokens || cache.tokens->account) return;
  cache.tokens->account = std::string(account);
}

bool kept_behind_lock(const ApiClient& client) {
  TokenStore* store = client.store();
  if (!store) return false;
  auto& cache = client.token_cache();
  platform::MutexLock lock(cache.mutex);
  return !cache.tokens && store->holds_locked_entry();
}

bool take_renewal_lost(const ApiClient& client) {
  if (!client.store()) return false;
  auto& cache = client.token_cache();
  platform::MutexLock lock(cache.mutex);
  return std::exchange(cache.renewal_lost, false);
}

void set_session_listener(const ApiClient& client, std::function<void()> listener) {
  auto& cache = client.token_cache();
  platform::MutexLock lock(cache.mutex);
  cache.listener = std::move(listener);
}

std::chrono::milliseconds user_turn_wait(ApiClient::TokenCache& cache) {
  platform::MutexLock lock(cache.mutex);
  return turn_wait_left(cache);
}

bool holds_tokens(const ApiClient& client, ApiClient::TokenCache& cache) {
  if (cache.tokens) return true;
  // The tokens stay in the store: only a caller that sends them fills the
  // cache.
  auto loaded = read_store(client, *client.store(), cache);
  return loaded && loaded->tokens.has_value();
}

content::Result<TokenResponse> exchange_code(const ApiClient& client, std::string_view code,
                                             std::string_view code_verifier) {
  return sign_in(client, "/v1/auth/client/token", {{"code", code}, {"code_verifier", code_verifier}});
}

content::Result<TokenResponse> dev_login(const ApiClient& client, std::string_view email, std::string_view install_id,
                                         std::string_view client_name) {
  return sign_in(client, "/v1/dev/login", {{"client", client_name}, {"email", email}, {"install_id", install_id}});
}

}  // namespace velmarix::service
