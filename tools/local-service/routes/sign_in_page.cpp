// The web host's browser sign-in page: the client opens it with its PKCE
// challenge, state and loopback callback; the developer picks a seeded
// account (or types its e-mail), and the browser is sent back to the
// callback with a one-time code and the state.
#include "base/percent_encoding.hpp"
#include "local-service/accounts.hpp"
#include "local-service/auth.hpp"
#include "local-service/http.hpp"
#include "local-service/routes/routes.hpp"
#include "local-service/web_page.hpp"

namespace velmarix::local_service {
namespace {

// The sign-in request as the client sent it, checked.
struct SignInRequest {
  std::string install_id, code_challenge, state, redirect_uri, client;
};

// Reads every field through get_param_value, which httplib fills from the query string and from a
// form-encoded POST body, so GET and POST share one check. The checks run in order and the first
// one that fails supplies the returned error text. code_challenge_method is only checked, not
// kept, because hidden_fields always sends it again as S256.
std::variant<SignInRequest, std::string> read_request(const httplib::Request& req) {
  SignInRequest r;
  r.install_id = req.get_param_value("install_id");
  r.code_challenge = req.get_param_value("code_challenge");
  r.state = req.get_param_value("state");
  r.redirect_uri = req.get_param_value("redirect_uri");
  r.client = req.get_param_value("client");
  if (!is_uuid(r.install_id)) return std::string("install_id is not an id");
  if (!is_pkce_text(r.code_challenge)) return std::string("code_challenge is not a PKCE challenge");
  if (req.get_param_value("code_challenge_method") != "S256") return std::string("code_challenge_method must be S256");
  // The bounds count bytes: a 7-byte state is refused, and states of 8 and 256 bytes both pass.
  if (r.state.size() < 8 || r.state.size() > 256) return std::string("state must have 8 to 256 characters");
  if (!is_loopback_callback(r.redirect_uri)) return std::string("redirect_uri must be http://127.0.0.1:<port>/cb");
  if (r.client != "launcher" && r.client != "cli") return std::string("client must be launcher or cli");
  return r;
}

// The title is escaped for both the <title> and the <h1>, but inner goes into the page as it is,
// so every caller must escape any request text it puts there.
void send_page(httplib::Response& res, int status, std::string_view title, const std::string& inner) {
  std::string page =
      "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><title>" +
      escape_html(title) +
      " · Velmarix (local)</title><body style=\"font-family:system-ui;background:#16110d;color:#f4ede4;"
      "padding:48px;max-width:560px;margin:auto\"><p style=\"color:#e0a060;font-size:12px\">LOCAL · Nothing here is "
      "live.</p><h1 style=\"font-size:22px\">" +
      escape_html(title) + "</h1>" + inner + "</body></html>";
  res.status = status;
  // The page posts only to itself, and after that the browser follows a
  // redirect to the client's loopback callback.
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' http://127.0.0.1:*; "
                 "frame-ancestors 'none'");
  // The page carries the PKCE challenge and the state, so it must not be cached.
  res.set_header("Cache-Control", "no-store");
  res.set_content(page, "text/html; charset=utf-8");
}

// Repeats every checked parameter in each form, so that the POST passes read_request again exactly
// as the GET did. Every value is HTML-escaped.
std::string hidden_fields(const SignInRequest& r) {
  std::string out;
  auto field = [&](std::string_view name, std::string_view value) {
    out += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + escape_html(value) + "\">";
  };
  field("install_id", r.install_id);
  field("code_challenge", r.code_challenge);
  field("code_challenge_method", "S256");
  field("state", r.state);
  field("redirect_uri", r.redirect_uri);
  field("client", r.client);
  return out;
}

// Answers 400 when an error is shown and 200 otherwise. The block scope releases the database
// session before the page is sent. If the query fails, the seeded-account buttons are left out and
// the typed-e-mail form still works.
void send_choice_page(const ServiceContext& ctx, httplib::Response& res, const SignInRequest& r,
                      std::string_view error) {
  std::string inner;
  if (!error.empty()) inner += "<p role=\"alert\" style=\"color:#ff8a7a\">" + escape_html(error) + "</p>";
  inner += "<p>Simulated sign-in, without a password. Pick a seeded account:</p>";
  {
    auto s = ctx.db->session();
    auto users = s.query("SELECT email, display_name, roles FROM users WHERE seed = 1 ORDER BY created_at, email");
    if (users) {
      for (const Row& u : *users) {
        // Each seeded user gets a separate one-button form that posts its own e-mail. The label
        // falls back to the e-mail when display_name is null.
        inner += "<form method=\"post\" action=\"/auth/client\" style=\"margin:8px 0\">" + hidden_fields(r) +
                 "<input type=\"hidden\" name=\"email\" value=\"" + escape_html(u.text("email")) +
                 "\"><button type=\"submit\" style=\"min-width:320px;text-align:left;padding:8px\">" +
                 escape_html(u.optional_text("display_name").value_or(u.text("email"))) + " — " +
                 escape_html(u.text("email")) +
                 "</button></form>";
      }
    }
  }
  // This adds a free e-mail form and a Cancel form. Both carry the same hidden fields, and Cancel
  // adds action=cancel, which the POST handler checks before anything else.
  inner += "<form method=\"post\" action=\"/auth/client\" style=\"margin-top:24px\">" + hidden_fields(r) +
           "<label>E-mail of a seeded account <input name=\"email\" type=\"email\" required></label> "
           "<button type=\"submit\">Sign in</button></form>"
           "<form method=\"post\" action=\"/auth/client\" style=\"margin-top:24px\">" +
           hidden_fields(r) +
           "<input type=\"hidden\" name=\"action\" value=\"cancel\"><button type=\"submit\">Cancel</button></form>";
  send_page(res, error.empty() ? 200 : 400, "Sign in to Velmarix", inner);
}

void redirect_to_client(httplib::Response& res, const SignInRequest& r, const std::string& query) {
  res.status = 302;
  res.set_header("Location", r.redirect_uri + "?" + query + "&state=" + base::percent_encode(r.state));
  res.set_header("Cache-Control", "no-store");
}

}  // namespace

void add_sign_in_page_routes(HttpServer& web, const ServiceContext& ctx) {
  web.Get("/auth/client", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto r = read_request(req);
    if (auto* why = std::get_if<std::string>(&r)) {
      return send_page(res, 400, "This sign-in link is not valid", "<p>" + escape_html(*why) + ".</p>");
    }
    send_choice_page(ctx, res, std::get<SignInRequest>(r), "");
  });

  web.Post("/auth/client", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto parsed = read_request(req);
    if (auto* why = std::get_if<std::string>(&parsed)) {
      return send_page(res, 400, "This sign-in link is not valid", "<p>" + escape_html(*why) + ".</p>");
    }
    const auto& r = std::get<SignInRequest>(parsed);
    // A cancel sends the browser back with error=access_denied and never opens a transaction.
    if (req.get_param_value("action") == "cancel") return redirect_to_client(res, r, "error=access_denied");
    std::string email = req.get_param_value("email");
    std::string code;
    {
      auto tx = ctx.db->begin();
      // A busy database gets a 503 with Retry-After: 1, and the page says that nothing was
      // changed. Other errors become 500.
      if (!tx && tx.error().busy) {
        res.set_header("Retry-After", "1");
        return send_page(res, 503, "Velmarix is busy", "<p>Nothing was changed. Go back and try again.</p>");
      }
      if (!tx) return send_internal(res, tx.error().what);
      auto user = user_id_by_email(*tx, email);
      if (!user) return send_internal(res, user.error());
      if (*user) {
        auto made = create_auth_code(*tx, **user, r.code_challenge, r.redirect_uri, r.install_id, r.client, ctx.now());
        if (!made) return send_internal(res, made.error());
        // The commit happens before the code leaves the handler, so the client is never sent a
        // code that was not stored.
        if (auto c = tx->commit(); !c) return send_internal(res, c.error());
        code = std::move(*made);
      }
    }
    if (code.empty()) return send_choice_page(ctx, res, r, "No seeded account has this e-mail address.");
    redirect_to_client(res, r, "code=" + base::percent_encode(code));
  });
}

}  // namespace velmarix::local_service
