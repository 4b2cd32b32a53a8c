#include "service/renewal_settle.hpp"

#include <utility>

#include "service/ended_sessions.hpp"
#include "service/latest_renewal.hpp"
#include "service/sealed_renewal.hpp"
#include "service/unsaved_renewal.hpp"

namespace velmarix::service::detail {

// Keeps the answer of a refresh that sent `spent` for the session `session`.
// `saving`: the store's save lock, without which the answer is not saved now
// but kept as a renewal the store has yet to take.
RefreshOutcome settle(const ApiClient& client, TokenStore& store, Cache& cache, std::uint64_t session,
                      const std::string& spent, const std::expected<HttpResponse, HttpFailure>& response,
                      const StoreTurn& saving) REQUIRES(cache.mutex) {
  // A sign-in or sign-out came in meanwhile: its session is the one to keep.
  if (cache.session != session || !cache.tokens) return std::nullopt;
  if (!response) return std::unexpected(network_error(response.error()));
  if (response->status == 401 || response->status == 403) {
    // Refused as spent: another process may have refreshed with the same
    // token first, and its tokens carry the session on.
    if (take_newer_from_store(client, store, cache, &saving)) return std::nullopt;
    return std::unexpected(forget(store, cache));
  }
  auto answer = read_token_response(*response);
  if (!answer) return std::unexpected(answer.error());
  // Another process of the user signed the session out while the request
  // was under way: saving its successor would bring it back.
  if (session_ended(store, *cache.tokens)) return std::unexpected(forget(store, cache));
  // A sign-in elsewhere that could not wait for this renewal's turn went on
  // without it and saved its own session: the user's act, which this answer,
  // renewing the session it replaced, must not undo. The answer is dropped
  // and the store's session taken instead.
  if (auto held = store.load(AskUser::no); held && *held && !same_session(**held, *cache.tokens)) {
    if (signed_out_here(cache, **held) || session_ended(store, **held)) return std::unexpected(forget(store, cache));
    adopt_session(cache, std::move(**held));
    return std::nullopt;
  }
  // The service has rotated the tokens already: the old refresh token is
  // spent. Every process of the user learns so from the mark, also one that
  // cannot read the store now (a locked keyring) and would send it; one
  // whose mark cannot be written learns it from the store, or from the line
  // that named the token before it was sent. The key comes with the tokens
  // from the store (give_renewal_key), except for tokens the store no longer
  // holds.
  std::string key = cache.tokens->renewal_key ? *cache.tokens->renewal_key : new_renewal_key();
  cache.tokens = tokens_from(client, *answer, session_name(*cache.tokens), std::move(key));
  (void)mark_latest_renewal(store, *cache.tokens);
  // The new tokens serve from memory even when the store refuses them (a
  // locked keyring), and reach it as soon as it takes them: the caller gets
  // the token it asked for either way.
  const bool saved = saving && store.save(*cache.tokens, AskUser::no).has_value();
  if (!saved) {
    if (!cache.spent_in_store) cache.spent_in_store = spent;
    // Kept where it outlives this process too, which may end before the
    // store takes it (a quit, a crash, a restart of the computer). Without
    // the save lock another process may be saving: it is set aside all the
    // same, as it opens only against the tokens it replaces.
    (void)store.set_aside(*cache.tokens, *cache.spent_in_store);
    keep_unsaved_renewal(client, cache);
    return cache.tokens->access_token;
  }
  cache.spent_in_store.reset();
  drop_unsaved_renewal(cache);
  forget_sent(store, *cache.tokens);
  return cache.tokens->access_token;
}

}  // namespace velmarix::service::detail
