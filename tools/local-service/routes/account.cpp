// The signed-in account: the user record, its consent flags and display
// settings, and its notifications.
#include <algorithm>
#include <charconv>

#include "base/time_text.hpp"
#include "local-service/accounts.hpp"
#include "local-service/http.hpp"
#include "local-service/routes/routes.hpp"
#include "local-service/web_request.hpp"

namespace velmarix::local_service {
namespace {

// Builds one notification in a fixed key order; action stays null when its column is null, and
// stored_json is given a fallback for stored text it cannot use.
nlohmann::ordered_json notification_json(const Row& r) {
  nlohmann::ordered_json n;
  n["id"] = r.text("id");
  n["kind"] = r.text("kind");
  n["title"] = r.text("title");
  n["body"] = r.text("body");
  n["action"] = r.is_null("action") ? Json() : stored_json(r.text("action"), Json());
  auto data = stored_json(r.text("data"), Json::object());
  // data is always an object in the answer: a stored array or scalar is replaced by an empty
  // object.
  n["data"] = data.is_object() ? data : Json::object();
  // Times are stored as Unix seconds and answered as text; a null read_at stays null and means
  // unread.
  n["read_at"] = r.is_null("read_at")
                     ? nlohmann::ordered_json()
                     : nlohmann::ordered_json(base::format_unix_time(static_cast<std::uint64_t>(r.integer("read_at"))));
  n["created_at"] = base::format_unix_time(static_cast<std::uint64_t>(r.integer("created_at")));
  return n;
}

// Shared by GET and PATCH /v1/me, reading through a session of its own. A load error becomes 500;
// no row means the caller's session outlived its account, answered 401.
void answer_me(const ServiceContext& ctx, const Caller& caller, httplib::Response& res) {
  auto s = ctx.db->session();
  auto me = load_me(s, caller.user_id);
  if (!me) return send_internal(res, me.error());
  if (!*me) return send_error(res, 401, "unauthenticated", "the account no longer exists");
  auto web = load_web_user_fields(s, caller.user_id, static_cast<std::int64_t>(ctx.now()));
  if (!web) return send_internal(res, web.error());
  send_json(res, 200, me_json(**me, *web));
}

}  // namespace

void add_account_routes(HttpServer& api, const ServiceContext& ctx) {
  api.Get("/v1/me", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (caller) answer_me(ctx, *caller, res);
  });

  // Changes only the members present: display_name trimmed to 1 to 40 characters, locale one of
  // four codes or null.
  api.Patch("/v1/me", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto call = caller_with_body(ctx, req, res);
    if (!call) return;
    auto& [caller, body] = *call;
    std::optional<std::string> name;
    std::optional<Value> locale;
    if (body.contains("display_name")) {
      auto text = text_member(body, "display_name");
      if (!text) return send_error(res, 400, "validation_failed", "display_name: expected a text");
      // The limit counts characters as people see them, not UTF-8 bytes.
      std::string t = trim_spaces(*text);
      // For example "  Zoë  " trims to "Zoë": 3 code points though 4 bytes, within the limit; text
      // of blanks only trims to empty and is refused.
      if (t.empty() || code_points(t) > 40) {
        return send_error(res, 400, "validation_failed", "display_name: 1 to 40 characters");
      }
      name = std::move(t);
    }
    if (body.contains("locale")) {
      const auto& v = body["locale"];
      if (v.is_null()) {
        // An empty optional means locale was not sent; one holding null clears the column.
        locale = nullptr;
      } else if (v.is_string() && (v == "en" || v == "fr" || v == "es" || v == "de")) {
        locale = v.get<std::string>();
      } else {
        return send_error(res, 400, "validation_failed", "locale: expected en, fr, es, de or null");
      }
    }
    // A body with neither member, such as one with only unknown keys, changes nothing and is
    // refused.
    if (!name && !locale) return send_error(res, 400, "validation_failed", "nothing to update");
    {
      // Both updates share one transaction, so either both land or neither does. tx ends with this
      // block, before answer_me reads the committed values through its own session.
      auto tx = ctx.db->begin();
      if (!tx) return send_not_begun(res, tx.error());
      auto& s = *tx;
      if (name) {
        if (auto r = s.run("UPDATE users SET display_name = ? WHERE id = ?", {*name, caller.user_id}); !r) {
          return send_internal(res, r.error());
        }
      }
      if (locale) {
        if (auto r = s.run("UPDATE users SET locale = ? WHERE id = ?", {*locale, caller.user_id}); !r) {
          return send_internal(res, r.error());
        }
      }
      if (auto c = tx->commit(); !c) return send_internal(res, c.error());
    }
    answer_me(ctx, caller, res);
  });

  // All three flags are required on every call, each a JSON boolean; the first missing or
  // non-boolean one is named in the 400. They are stored as 1 or 0.
  api.Put("/v1/me/consent", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto call = caller_with_body(ctx, req, res);
    if (!call) return;
    auto& [caller, body] = *call;
    std::int64_t flags[3];
    const char* keys[3] = {"analytics", "ads", "diagnostics"};
    for (int i = 0; i < 3; ++i) {
      auto it = body.find(keys[i]);
      if (it == body.end() || !it->is_boolean()) {
        return send_error(res, 400, "validation_failed", std::string(keys[i]) + ": expected true or false");
      }
      flags[i] = it->get<bool>() ? 1 : 0;
    }
    auto tx = ctx.db->begin();
    if (!tx) return send_not_begun(res, tx.error());
    auto r = tx->run("UPDATE users SET analytics = ?, ads = ?, diagnostics = ? WHERE id = ?",
                     {flags[0], flags[1], flags[2], caller.user_id});
    if (!r) return send_internal(res, r.error());
    if (auto c = tx->commit(); !c) return send_internal(res, c.error());
    send_no_content(res);
  });

  api.Get("/v1/me/notifications", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    std::int64_t limit = 50, offset = 0;
    // Reads an optional integer query parameter: absent keeps the default, and the whole text must
    // parse as one integer within lo to hi. For example limit=20x or limit=0 is refused, limit=100
    // accepted.
    auto number = [&](const char* key, std::int64_t& out, std::int64_t lo, std::int64_t hi) {
      if (!req.has_param(key)) return true;
      std::string v = req.get_param_value(key);
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || end != v.data() + v.size() || n < lo || n > hi) return false;
      out = n;
      return true;
    };
    if (!number("limit", limit, 1, 100)) return send_error(res, 400, "validation_failed", "limit: 1 to 100");
    // The cursor is the position of the next page.
    if (!number("cursor", offset, 0, INT64_MAX)) return send_error(res, 400, "validation_failed", "cursor: not valid");
    auto s = ctx.db->session();
    // Asks for one row more than the page: the extra row is never shown and only tells whether a
    // next page exists. id orders notifications created in the same second.
    auto rows = s.query(
        "SELECT id, kind, title, body, action, data, read_at, created_at FROM notifications WHERE user_id = ? "
        "ORDER BY created_at DESC, id LIMIT ? OFFSET ?",
        {caller->user_id, limit + 1, offset});
    if (!rows) return send_internal(res, rows.error());
    // Counts every unread notification of the caller, not just those on this page.
    auto unread =
        s.one("SELECT count(*) AS n FROM notifications WHERE user_id = ? AND read_at IS NULL", {caller->user_id});
    if (!unread) return send_internal(res, unread.error());
    nlohmann::ordered_json page;
    page["items"] = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < rows->size() && i < static_cast<std::size_t>(limit); ++i) {
      page["items"].push_back(notification_json((*rows)[i]));
    }
    page["unread_count"] = (*unread)->integer("n");
    // For example limit 50 and cursor 0 with 51 rows back gives next_cursor "50"; 50 rows or fewer
    // give null.
    page["next_cursor"] = rows->size() > static_cast<std::size_t>(limit)
                              ? nlohmann::ordered_json(std::to_string(offset + limit))
                              : nlohmann::ordered_json();
    send_json(res, 200, page);
  });

  api.Post("/v1/me/notifications/read-all", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    auto tx = ctx.db->begin();
    if (!tx) return send_not_begun(res, tx.error());
    // Every unread notification gets the same time; those already read keep theirs.
    auto r = tx->run("UPDATE notifications SET read_at = ? WHERE user_id = ? AND read_at IS NULL",
                     {static_cast<std::int64_t>(ctx.now()), caller->user_id});
    if (!r) return send_internal(res, r.error());
    if (auto c = tx->commit(); !c) return send_internal(res, c.error());
    send_no_content(res);
  });

  // The id is looked up only among the caller's own notifications, so another account's id is
  // answered 404 like one that does not exist.
  api.Post(R"(/v1/me/notifications/([^/]+)/read)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    std::string id = req.matches[1];
    auto tx = ctx.db->begin();
    if (!tx) return send_not_begun(res, tx.error());
    auto& s = *tx;
    auto found = s.one("SELECT read_at FROM notifications WHERE id = ? AND user_id = ?", {id, caller->user_id});
    if (!found) return send_internal(res, found.error());
    if (!*found) return send_error(res, 404, "not_found", "no such notification");
    // A notification already read keeps its first read time: nothing is written or committed, and
    // the answer is still 204.
    if ((*found)->is_null("read_at")) {
      auto r = s.run("UPDATE notifications SET read_at = ? WHERE id = ?", {static_cast<std::int64_t>(ctx.now()), id});
      if (!r) return send_internal(res, r.error());
      if (auto c = s.commit(); !c) return send_internal(res, c.error());
    }
    send_no_content(res);
  });
}

}  // namespace velmarix::local_service
