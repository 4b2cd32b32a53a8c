#pragma once
// Reading the requests of the web interface's operations: typed members of a
// JSON body with the limits the page's forms keep to, paging by cursor, the
// caller's roles and studio role. Every check that fails names its field in
// the message of a 400 "validation_failed" answer, as the page's records
// word it. Pure helpers over one request; safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "local-service/database.hpp"
#include "local-service/http.hpp"

namespace velmarix::local_service {

using Json = nlohmann::ordered_json;

// 503 "service_busy" with Retry-After: another writer held the database for
// the whole wait, and nothing of the request was written; the client may
// send it again.
void send_busy(httplib::Response& res);
// The answer of a write whose transaction did not begin: send_busy, or 500
// for a fault of SQLite.
void send_not_begun(httplib::Response& res, const NotBegun& why);

// A failed database statement inside a handler wrapped by `handled`: the
// fault unwinds to the wrapper (rolling back any Transaction on the way) and
// becomes the 500 answer, or the 503 of send_not_begun for a transaction that
// did not begin. It never leaves a handler.
struct DbFault {
  std::string what;
  bool busy = false;
};
template <class T>
T must(std::expected<T, std::string> result) {
  if (!result) throw DbFault{std::move(result.error())};
  return std::move(*result);
}
inline void must(std::expected<void, std::string> result) {
  if (!result) throw DbFault{std::move(result.error())};
}
inline Transaction must_begin(const ServiceContext& ctx) {
  auto tx = ctx.db->begin();
  if (!tx) throw DbFault{std::move(tx.error().what), tx.error().busy};
  return std::move(*tx);
}
inline void must_commit(Transaction& tx) { must(tx.commit()); }

template <class F>
httplib::Server::Handler handled(F f) {
  return [f](const httplib::Request& req, httplib::Response& res) {
    try {
      f(req, res);
    } catch (const DbFault& fault) {
      if (fault.busy) {
        send_busy(res);
      } else {
        send_internal(res, fault.what);
      }
    }
  };
}

// Reads members of one JSON object and keeps the first problem.
class BodyReader {
 public:
  explicit BodyReader(const nlohmann::json& body) : body_(body) {}

  bool has(std::string_view key) const { return body_.contains(key); }
  // A text of `min`..`max` characters (code points); trimmed first when
  // asked. Absent: none, and a problem when required.
  std::optional<std::string> text(std::string_view key, std::size_t min, std::size_t max, bool required,
                                  bool trim = false);
  // Like text, but null is allowed and read as an empty optional inside.
  std::optional<std::optional<std::string>> nullable_text(std::string_view key, std::size_t max, bool trim);
  std::optional<std::int64_t> integer(std::string_view key, std::int64_t lo, std::int64_t hi, bool required);
  // A non-negative number with any fraction, kept as JSON.
  std::optional<double> number(std::string_view key, double lo, bool required);
  std::optional<bool> boolean(std::string_view key, bool required);
  // A text that must be one of `values`.
  std::optional<std::string> one_of(std::string_view key, const std::vector<std::string_view>& values, bool required);
  void fail(std::string problem) {
    if (error_.empty()) error_ = std::move(problem);
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  const nlohmann::json& body_;
  std::string error_;
};

std::size_t code_points(std::string_view text);
// `text` as the page trims it: without the spaces at its ends (the white
// space that JavaScript's trim removes: ASCII white space, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF, and
// the zero-width space U+200B), and empty when nothing in it shows
// (base::is_blank_text: a text of joiners, marks or fillers alone), so that
// a required text of them is refused. Marks and joiners inside or after a
// letter stay: they belong to it.
std::string trim_spaces(std::string_view text);

// Sends 400 "validation_failed" with the reader's problem; true when there
// was one.
bool refuse_invalid(const BodyReader& reader, httplib::Response& res);

struct Paging {
  std::int64_t limit = 0;
  std::int64_t offset = 0;  // the cursor is the position of the page's first item
};
// `limit` (1..max) and `cursor` of the query; none with a 400 sent when bad.
std::optional<Paging> read_paging(const httplib::Request& req, httplib::Response& res, std::int64_t default_limit,
                                  std::int64_t max_limit = 100);
// The next_cursor of a page that found `fetched` rows when it asked for limit + 1.
Json next_cursor(const Paging& paging, std::size_t fetched);

// An integer query value in lo..hi; `fallback` when absent; none with a 400
// sent when malformed.
std::optional<std::int64_t> query_integer(const httplib::Request& req, httplib::Response& res, const char* key,
                                          std::int64_t lo, std::int64_t hi, std::int64_t fallback);
// A query value that must be one of `values` when present ("" when absent);
// none with a 400 sent otherwise.
std::optional<std::string> query_choice(const httplib::Request& req, httplib::Response& res, const char* key,
                                        const std::vector<std::string_view>& values);

// "YYYY-MM-DDTHH:MM:SSZ" of Unix seconds, or null.
Json time_json(const Row& row, std::string_view column);
std::string time_text(std::int64_t seconds);
// An RFC 3339 date and time with seconds and an offset, as Unix seconds,
// its fraction (of any length) dropped. A day, hour or minute that does not
// exist is no time, nor is an offset beyond 23:59 either way; second 60 is
// the leap second.
std::optional<std::int64_t> parse_time_text(std::string_view text);
// A stored JSON text, or `fallback` when it does not parse or nests too deep
// to be handled (kept before bodies were limited).
Json stored_json(const std::string& text, Json fallback);

// The roles of an account ("player", "creator", ...).
std::expected<std::vector<std::string>, std::string> roles_of(Session& s, std::string_view user_id);
bool has_any_role(const std::vector<std::string>& roles, const std::vector<std::string_view>& wanted);

// The signed-in caller when the account has one of `roles`; otherwise none,
// with 401 or 403 "forbidden" sent.
std::optional<Caller> require_role(const ServiceContext& ctx, const httplib::Request& req, httplib::Response& res,
                                   const std::vector<std::string_view>& roles);
inline const std::vector<std::string_view> kCurationTeam = {"curator", "moderator", "admin"};

// The caller's role in a studio ("owner", "developer", "marketing"), or none.
std::expected<std::optional<std::string>, std::string> studio_role(Session& s, std::string_view studio_id,
                                                                   std::string_view user_id);

// Seconds in a day: times are Unix seconds, and days are UTC days.
inline constexpr std::int64_t kDay = 86400;

// The smallest number of players for which medians and rates are shown. The
// local stack's threshold is low so that its seeded games show figures.
inline constexpr std::int64_t kStatsMinCohort = 3;

// `length` (at most 32) random lowercase hexadecimal characters: claim and
// campaign-link codes.
std::string random_code(std::size_t length);

// The texts of the value sets the service checks.
extern const std::vector<std::string_view> kGameStatuses;
extern const std::vector<std::string_view> kPlayModes;
extern const std::vector<std::string_view> kRecipeDomains;
extern const std::vector<std::string_view> kRecipeLevels;
extern const std::vector<std::string_view> kMediaKinds;
extern const std::vector<std::string_view> kReportReasons;
extern const std::vector<std::string_view> kStudioKinds;
extern const std::vector<std::string_view> kLinkKinds;
extern const std::vector<std::string_view> kCampaignChannels;
extern const std::vector<std::string_view> kLocales;

// A release channel of a game: "stable", "beta" or "demo".
bool is_channel(std::string_view text);

}  // namespace velmarix::local_service
