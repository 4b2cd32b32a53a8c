#pragma once
// ApiClient: the one client of the service's JSON API. Created once at
// start-up and shared by reference count with everything that talks to the
// service; the storage transfers borrow its HTTP client.
//
// Thread-safety: every operation takes the client read-only and may run on
// any number of threads at once. The only mutable state is the token cache:
// `TokenCache::mutex` guards its fields (GUARDED_BY, checked by clang) and
// every call into the token store.
// The token logic holds it for a token check and while a sign-in keeps its
// tokens or a sign-out forgets them (cache and store together), but never
// across an exchange with the service: a refresh marks itself `refreshing`
// and runs on a thread of its own, which sends without the lock and takes it
// again to keep the answer. So at most one refresh runs at a time, a
// still-valid token keeps being handed out meanwhile, and a caller that
// stops waiting (its cancel) leaves the refresh to finish and keep the
// rotated tokens. The request routine holds the lock only to see whether
// tokens are cached. While it is held, the only other locks taken are
// `turn_probe` (after it, never before) and, without waiting, the store's
// turn (a try of its lock file, let go at once); the calls into the token
// store it makes may wait on the store itself (the keyring's service, and
// the locks of the library that reaches it, which call nothing of ours).
// Every lock of ours that is waited for (the store's turn, its save lock,
// the ended marks' lock) is taken before it, never while it is held: under
// it they are only tried.
//
// A client lives in a shared_ptr (create): a refresh under way holds it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "service/account.hpp"
#include "content/error.hpp"
#include "platform/mutex.hpp"
#include "service/http_client.hpp"
#include "service/store_turn.hpp"
// Request bodies are raw JSON values, so this header brings nlohmann's full
// header to every file that includes it: the service code and each caller of
// the API (publish, telemetry, downloads, app and the tools).
#include "base/json_value.hpp"
#include "service/token_store.hpp"

namespace velmarix::service {

// How an ApiClient authenticates.
struct Credentials {
  struct None {};
  // A fixed bearer token, sent with every request, never refreshed or stored.
  struct Token {
    std::string token;
  };
  // Tokens from a store, cached and refreshed.
  struct Stored {
    std::shared_ptr<TokenStore> store;
  };
  std::variant<None, Token, Stored> value;
};

// What tests change; the application uses the defaults.
struct ApiClientOptions {
  HttpTimeouts timeouts;
  // Unix seconds; `base::unix_now` when empty.
  std::function<std::uint64_t()> clock;
  // How long a user's action waits for the token store's turn while another
  // process of the user holds it.
  std::chrono::milliseconds user_lock_wait = kUserLockWait;
};

// The most bytes of an answer body the client reads. Bigger answers are
// refused without being held in memory.
inline constexpr std::uint64_t kAnswerLimit = 16ull << 20;

class ApiClient : public std::enable_shared_from_this<ApiClient> {
  // Only create() makes a client, so that every client is shared.
  struct Private {
    explicit Private() = default;
  };

 public:
  struct TokenCache {
    platform::Mutex mutex;
    std::optional<StoredTokens> tokens GUARDED_BY(mutex);
    // With no tokens cached: when (now()) the store was read and held none,
    // with nothing kept since. Tokens can appear in the store without this
    // client (a keyring unlocked after it was read, which reads as empty;
    // another process of the user signing in), so the mark holds for a few
    // seconds only, and a signed-out check after that reads the store again.
    std::optional<std::uint64_t> store_empty_at GUARDED_BY(mutex);
    // The store's count of changes (TokenStore::changes) when it was found
    // empty: once the count moves, the mark no longer holds.
    std::uint64_t store_empty_changes GUARDED_BY(mutex) = 0;
    // A refresh is waiting for the service; `refreshed` is signalled when it
    // ends, whatever its outcome.
    bool refreshing GUARDED_BY(mutex) = false;
    // Since when the refresh under way waits for the store's turn, which
    // another process of the user holds; `refreshed` is signalled when it
    // starts to. Meanwhile a token that has not expired serves, and nobody
    // waits long for the turn: its holder may never let go. The wait counts
    // from here, not from each caller's arrival, so that callers one after
    // the other (a sign-out's upload, then its revoke) wait for it once.
    std::optional<std::chrono::steady_clock::time_point> awaiting_turn GUARDED_BY(mutex);
    // How long that wait lasts (ApiClientOptions::user_lock_wait); set by the
    // client's constructor and never changed.
    std::chrono::milliseconds user_lock_wait = kUserLockWait;
    // Each attempt of a refresh at the store's turn, and a waiting caller's
    // look at whether another process holds it, are made under this lock;
    // `refresh_turns` counts the turns this client's refreshes hold. A
    // refresh that has just taken the turn and waits for `mutex`, which the
    // caller holds, is then never taken for another process that holds it.
    // Taken after `mutex` when both are held.
    platform::Mutex turn_probe;
    int refresh_turns GUARDED_BY(turn_probe) = 0;
    platform::CondVar refreshed;
    // The refreshes started and ended so far, and what the last one to end
    // gave its waiters: the new access token, an error, or nothing when the
    // cache is to be looked at again (another session, or tokens taken from
    // the store).
    std::uint64_t refreshes_started GUARDED_BY(mutex) = 0;
    std::uint64_t refreshes_ended GUARDED_BY(mutex) = 0;
    std::optional<content::Result<std::optional<std::string>>> refresh_outcome GUARDED_BY(mutex);
    // A refresh token this client spent while the store still holds it (the
    // save of its successor failed). Another process's tokens in the store
    // are taken over, but never this one: the service would take its replay
    // for a theft and end the session.
    std::optional<std::string> spent_in_store GUARDED_BY(mutex);
    // The cached tokens are a renewal the store refused to save (a locked
    // keyring): the store still holds their spent predecessor
    // (`spent_in_store`). They are saved as soon as the store takes them
    // (unsaved_renewal.hpp); `unsaved_watch` says a thread waits for that.
    bool unsaved GUARDED_BY(mutex) = false;
    bool unsaved_watch GUARDED_BY(mutex) = false;
    // Held while `unsaved`: the user's other processes see by it that the
    // renewal lives in this one (unsaved_renewal.hpp).
    std::optional<platform::FileLock> unsaved_hold GUARDED_BY(mutex);
    // The session ended because its latest renewal was lost with the process
    // that made it while the keyring was locked; taken by the listener
    // (take_renewal_lost) to say so.
    bool renewal_lost GUARDED_BY(mutex) = false;
    // Whether this client has held no session since it last looked: the
    // store was found empty, or its session ended here (a sign-out, a refused
    // refresh). Tokens the store holds after that are another process's
    // sign-in, a new session for this client too.
    bool held_none GUARDED_BY(mutex) = false;
    // The tokens of the session this client signed out, for as long as the
    // store may still hold them (its clear failed, a locked keyring): no
    // tokens of that session, whatever renewal of it, are taken back, and
    // they are cleared once the store lets them go.
    std::optional<StoredTokens> signed_out GUARDED_BY(mutex);
    // Set when the token logic changed the session on its own (tokens of
    // another account or of a new session taken from the store, a session
    // the service ended); the caller that set it tells `listener` once the
    // lock is released.
    bool announce GUARDED_BY(mutex) = false;
    std::function<void()> listener GUARDED_BY(mutex);
    // Counts the sessions: a sign-in, a sign-out and a refused refresh each
    // start a new one, and so do tokens of another session taken from the
    // store. A refresh whose answer arrives for an older session
    // drops it instead of bringing that session back. Changed only with
    // `mutex` held, together with the tokens; read without it by a caller
    // that must not wait for the token store (session_generation).
    std::atomic<std::uint64_t> session = 0;
  };

  static std::shared_ptr<const ApiClient> create(std::string base, Credentials credentials,
                                                 std::unique_ptr<HttpClient> http, std::function<std::uint64_t()> clock,
                                                 std::chrono::milliseconds user_lock_wait = kUserLockWait);

  ApiClient(Private, std::string base, Credentials credentials, std::unique_ptr<HttpClient> http,
            std::function<std::uint64_t()> clock, std::chrono::milliseconds user_lock_wait);
  // A renewal the store refused is saved once more, if the store takes it
  // now: the last chance before the process forgets it.
  ~ApiClient();
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  // The API base address without trailing "/".
  const std::string& base() const { return base_; }
  const Credentials& credentials() const { return credentials_; }
  const HttpClient& http() const { return *http_; }
  TokenCache& token_cache() const { return cache_; }
  std::uint64_t now() const;

  // The token store of `Stored` credentials, or null.
  TokenStore* store() const;

 private:
  std::string base_;
  Credentials credentials_;
  std::unique_ptr<HttpClient> http_;
  std::function<std::uint64_t()> clock_;
  mutable TokenCache cache_;
};

using ApiClientPtr = std::shared_ptr<const ApiClient>;

content::Result<ApiClientPtr> new_api_client(std::string_view base, std::string_view user_agent,
                                             Credentials credentials, ApiClientOptions options = {});

// Accepts https addresses and plain http to localhost, 127.0.0.1 or [::1].
content::Status check_server_url(std::string_view url);

// Whether a request can do without a token. Every request carries the
// token when there is one; a request the service answers for anyone (its
// metadata, events that belong to no account) also goes out when no token is
// to be had (the token store cannot be read, as where no keyring answers, or
// the tokens cannot be renewed now), where any other fails with that error,
// unsent.
enum class TokenNeed : bool { required, optional };

// The request routine up to the answer's text: joins the address, adds the
// bearer token, sends, repeats once after a forced refresh when a 401 comes
// back with tokens cached, and maps refusals to Auth or Server. A successful
// answer's body comes back as text ("null" when it is blank); at most `limit`
// bytes of it are read. Once `cancel` (when given) is true the request ends
// with Cancelled, also while it waits for a service that does not answer,
// the token refresh it makes or waits for included. With `account` given it
// is sent only with that user's tokens (valid_access_token).
content::Result<std::string> request_text(const ApiClient& client, std::string_view method, std::string_view path,
                                          const std::optional<nlohmann::json>& body, std::uint64_t limit = kAnswerLimit,
                                          const std::atomic<bool>* cancel = nullptr,
                                          std::optional<std::string_view> account = std::nullopt,
                                          TokenNeed need = TokenNeed::required);

// Sends `request` through the client's HTTP client, and sends it again,
// at most twice, when the service answers 503 and a retry is safe: the code
// "service_busy" (the service wrote nothing of the request), or any 503 to a
// GET that names a Retry-After. It waits what Retry-After asks, at most 5 s
// (1 s when the answer names no wait); once `request.cancel` is true the wait
// ends with a Cancelled failure.
std::expected<HttpResponse, HttpFailure> send_retrying_busy(const ApiClient& client, const HttpRequest& request);

// Sleeps for `wait`, looking at `cancel` (when given) every 50 ms; false once
// it is true.
bool wait_unless_cancelled(std::chrono::steady_clock::duration wait, const std::atomic<bool>* cancel);

// The request routine with an untyped JSON answer.
content::Result<nlohmann::json> request_json(const ApiClient& client, std::string_view method, std::string_view path,
                                             const std::optional<nlohmann::json>& body,
                                             TokenNeed need = TokenNeed::required);

// request_json for what belongs to one user (their queued events): it goes
// out only with tokens known to be that user's, and otherwise fails with
// Auth, unsent, whoever is signed in now.
content::Result<nlohmann::json> request_json_as(const ApiClient& client, std::string_view account,
                                                std::string_view method, std::string_view path,
                                                const std::optional<nlohmann::json>& body);

// The answer half of the routine for a response already received: body read
// errors, the error body, and the text of a successful answer.
content::Result<std::string> answer_text(const HttpResponse& response);

// Wraps a reader's message as the routine's decoding error.
content::DepotError unexpected_answer(std::string_view reader_message);

// Decodes a successful answer's text into a record.
template <class T>
content::Result<T> decode_answer(std::string_view text) {
  auto value = base::json::read<T>(text);
  if (!value) return std::unexpected(unexpected_answer(value.error().text()));
  return std::move(*value);
}

// The request routine with the answer decoded into the record T.
template <class T>
content::Result<T> request(const ApiClient& client, std::string_view method, std::string_view path,
                           const std::optional<nlohmann::json>& body, std::uint64_t limit = kAnswerLimit,
                           const std::atomic<bool>* cancel = nullptr) {
  auto text = request_text(client, method, path, body, limit, cancel);
  if (!text) return std::unexpected(text.error());
  return decode_answer<T>(*text);
}

// The answer of a token endpoint (sent without a bearer token and without
// the retry after a 401).
content::Result<TokenResponse> read_token_response(const HttpResponse& response);

}  // namespace velmarix::service
