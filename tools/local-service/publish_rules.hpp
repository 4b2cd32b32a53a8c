#pragma once
// Who may publish and where a build may go. Every publishing route asks
// `may_publish` (a member of the game's studio in a role that builds, of a
// studio whose publish access is approved), read afresh from the database on
// each request so that a revoke holds from the next request on.
// `promotion_refusal` holds the rules of the channels that players outside
// the studio install from, and `put_on_channel` puts a build there once they
// allow it. Plain functions over the caller's Session (put_on_channel in
// its Transaction); any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <httplib.h>

#include "local-service/database.hpp"
#include "local-service/http.hpp"

namespace velmarix::local_service {

// An account is held off the channels players install from for this long
// after it was created.
inline constexpr std::int64_t kPublishHoldSeconds = 48 * 3600;
// A step-up (the password confirmed again) counts as recent for this long.
inline constexpr std::int64_t kStepUpLifetime = 600;

// Sends the refusal (403 "forbidden" for a caller without a building role,
// 403 "publish_closed" for a studio that may not publish, 500 for a fault)
// and answers false, or answers true.
bool may_publish(Session& s, const Caller& caller, const std::string& game_id, httplib::Response& res);

// A refusal of a promotion: status, code and message.
struct Refusal {
  int status;
  std::string code;
  std::string message;
};

// Why the caller may not put a ready build of the game onto `channel`, or
// none. A database fault is an error text.
std::expected<std::optional<Refusal>, std::string> promotion_refusal(Session& s, const Caller& caller,
                                                                     const std::string& game_id,
                                                                     const std::string& channel,
                                                                     const std::string& platform, std::int64_t now);

// Makes `build_id` the build of `channel` for its platform, replacing the
// one there. The caller has checked that it may go there.
std::expected<void, std::string> put_on_channel(Transaction& s, const std::string& game_id, const std::string& channel,
                                                const std::string& platform, const std::string& build_id,
                                                std::int64_t now);

// The end of the caller's hold, or none once it is over.
std::optional<std::int64_t> publish_hold_until(std::int64_t account_created_at, std::int64_t now);

}  // namespace velmarix::local_service
