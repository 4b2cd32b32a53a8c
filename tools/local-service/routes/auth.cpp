// Sign-in: the development sign-in by e-mail, the code exchange of the
// browser sign-in (with its PKCE check), token refresh with rotation,
// sign-out, and the code a signed-in web page creates for a client.
#include "local-service/accounts.hpp"
#include "local-service/auth.hpp"
#include "local-service/http.hpp"
#include "local-service/routes/routes.hpp"
#include "local-service/web_request.hpp"

namespace velmarix::local_service {
namespace {

// The only two client kinds accepted, both for the client field of the development sign-in and for
// the code a web page creates.
bool is_client_kind(std::string_view v) { return v == "launcher" || v == "cli"; }

// Answers the token response for a fresh session of `user_id`.
void answer_new_session(const ServiceContext& ctx, Transaction& s, httplib::Response& res, const std::string& user_id,
                        const std::optional<std::string>& install_id, const std::optional<std::string>& client,
                        bool simulated) {
  // load_me gives an error, which is answered with a 500, or an empty result for a user row that
  // no longer exists, which is answered with a 401 before any session is opened.
  auto me = load_me(s, user_id);
  if (!me) return send_internal(res, me.error());
  if (!*me) return send_error(res, 401, "unknown_account", "the account no longer exists");
  auto web = load_web_user_fields(s, user_id, static_cast<std::int64_t>(ctx.now()));
  if (!web) return send_internal(res, web.error());
  // The session is opened only after both reads succeed, so an unknown or unreadable account never
  // gets tokens.
  auto tokens = open_auth_session(s, user_id, install_id, client, ctx.now(), ctx.options.access_token_ttl);
  if (!tokens) return send_internal(res, tokens.error());
  // The commit comes before the answer, so a client only ever receives tokens whose session has
  // been stored; on an earlier failure the route returns without committing.
  if (auto c = s.commit(); !c) return send_internal(res, c.error());
  // simulated is passed through to token_answer: true only for the development sign-in, false for
  // the code exchange.
  send_json(res, 200, token_answer(*tokens, **me, *web, simulated));
}

}  // namespace

void add_auth_routes(HttpServer& api, const ServiceContext& ctx) {
  api.Post("/v1/dev/login", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req, res);
    if (!body) return;
    auto email = text_member(*body, "email");
    // The only check on the address is its length; whether an account has it is settled by the
    // lookup below.
    if (!email || email->size() < 3) return send_error(res, 400, "validation_failed", "email: at least 3 characters");
    std::optional<std::string> install_id, client;
    // An absent install_id and one sent as null both leave it empty; any other value must be text
    // in the form of an id.
    if (body->contains("install_id") && !(*body)["install_id"].is_null()) {
      install_id = text_member(*body, "install_id");
      if (!install_id || !is_uuid(*install_id)) return send_error(res, 400, "validation_failed", "install_id: expected an id");
    }
    if (body->contains("client") && !(*body)["client"].is_null()) {
      client = text_member(*body, "client");
      if (!client || !is_client_kind(*client)) {
        return send_error(res, 400, "validation_failed", "client: expected launcher or cli");
      }
    }
    auto tx = ctx.db->begin();
    if (!tx) return send_not_begun(res, tx.error());
    auto& s = *tx;
    // The account is found by e-mail alone, with no password; only an existing account signs in.
    auto user = user_id_by_email(s, *email);
    if (!user) return send_internal(res, user.error());
    if (!*user) return send_error(res, 401, "unknown_account", "no seeded account has the e-mail address " + *email);
    answer_new_session(ctx, s, res, **user, install_id, client, true);
  });

  api.Post("/v1/auth/client/token", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req, res);
    if (!body) return;
    auto code = text_member(*body, "code");
    auto verifier = text_member(*body, "code_verifier");
    if (!code || code->empty()) return send_error(res, 400, "validation_failed", "code: required");
    // The verifier is checked for form here; whether it matches the code's challenge is left to
    // redeem_auth_code.
    if (!verifier || !is_pkce_text(*verifier)) {
      return send_error(res, 400, "validation_failed", "code_verifier: 43 to 128 characters");
    }
    auto tx = ctx.db->begin();
    if (!tx) return send_not_begun(res, tx.error());
    auto& s = *tx;
    // The outer result fails only on a storage error; an empty inner result means the code was
    // refused.
    auto grant = redeem_auth_code(s, *code, *verifier, ctx.now());
    if (!grant) return send_internal(res, grant.error());
    if (!*grant) {
      // The transaction is committed even for a refused code, so whatever redeem_auth_code wrote
      // while refusing it is kept.
      if (auto c = s.commit(); !c) return send_internal(res, c.error());
      return send_error(res, 400, "invalid_grant",
                        "the sign-in code is unknown, used, expired or does not match its verifier");
    }
    // The new session takes its install and client from the stored code, not from this request.
    answer_new_session(ctx, s, res, (*grant)->user_id, (*grant)->install_id, (*grant)->client, false);
  });

  api.Post("/v1/auth/client/refresh", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req, res);
    if (!body) return;
    auto token = text_member(*body, "refresh_token");
    if (!token || token->empty()) return send_error(res, 400, "validation_failed", "refresh_token: required");
    auto tx = ctx.db->begin();
    if (!tx) return send_not_begun(res, tx.error());
    auto& s = *tx;
    // As with the code exchange, the commit below runs before the empty result is checked, so the
    // rotation's writes persist even when the token is refused.
    auto refreshed = rotate_refresh_token(s, *token, ctx.now(), ctx.options.access_token_ttl);
    if (!refreshed) return send_internal(res, refreshed.error());
    if (auto c = s.commit(); !c) return send_internal(res, c.error());
    if (!*refreshed) return send_error(res, 401, "invalid_refresh_token", "the session has ended: sign in again");
    auto me = load_me(s, (*refreshed)->user_id);
    if (!me) return send_internal(res, me.error());
    if (!*me) return send_error(res, 401, "unknown_account", "the account no longer exists");
    auto web = load_web_user_fields(s, (*refreshed)->user_id, static_cast<std::int64_t>(ctx.now()));
    if (!web) return send_internal(res, web.error());
    send_json(res, 200, token_answer((*refreshed)->tokens, **me, *web, false));
  });

  api.Post("/v1/auth/client/revoke", [&ctx](const httplib::Request& req, httplib::Response& res) {
    // Only the caller's own session is revoked; on success the answer is a 204 with no body.
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    auto tx = ctx.db->begin();
    if (!tx) return send_not_begun(res, tx.error());
    if (auto r = revoke_auth_session(*tx, caller->session_id); !r) return send_internal(res, r.error());
    if (auto c = tx->commit(); !c) return send_internal(res, c.error());
    send_no_content(res);
  });

  api.Post("/v1/auth/client/code", [&ctx](const httplib::Request& req, httplib::Response& res) {
    // caller_with_body has already answered when it returns empty, whether the caller is not
    // signed in or the body is unreadable.
    auto call = caller_with_body(ctx, req, res);
    if (!call) return;
    auto& [caller, body] = *call;
    auto install_id = text_member(body, "install_id");
    auto challenge = text_member(body, "code_challenge");
    auto method = text_member(body, "code_challenge_method");
    auto redirect = text_member(body, "redirect_uri");
    auto client = text_member(body, "client");
    if (!install_id || !is_uuid(*install_id)) return send_error(res, 400, "validation_failed", "install_id: expected an id");
    if (!challenge || !is_pkce_text(*challenge)) {
      return send_error(res, 400, "validation_failed", "code_challenge: 43 to 128 characters");
    }
    // method is an optional string: when the member is missing it compares unequal to "S256", so a
    // request without a method is refused too.
    if (method != "S256") return send_error(res, 400, "validation_failed", "code_challenge_method: expected S256");
    // Only a loopback callback is accepted, so the code can be handed to a client running on the
    // same machine.
    if (!redirect || !is_loopback_callback(*redirect)) {
      return send_error(res, 400, "validation_failed", "redirect_uri: expected http://127.0.0.1:<port>/cb");
    }
    if (!client || !is_client_kind(*client)) {
      return send_error(res, 400, "validation_failed", "client: expected launcher or cli");
    }
    auto tx = ctx.db->begin();
    if (!tx) return send_not_begun(res, tx.error());
    // The code stores the caller, the challenge, the callback, the install and the client;
    // /v1/auth/client/token later redeems it with the matching verifier.
    auto code = create_auth_code(*tx, caller.user_id, *challenge, *redirect, install_id, client, ctx.now());
    if (!code) return send_internal(res, code.error());
    if (auto c = tx->commit(); !c) return send_internal(res, c.error());
    send_json(res, 200, nlohmann::ordered_json{{"code", *code}});
  });
}

}  // namespace velmarix::local_service
