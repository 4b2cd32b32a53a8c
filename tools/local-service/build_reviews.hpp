#pragma once
// Builds that wait for a person before they reach the players of a released
// game: the first Stable build of a released game on a platform is not put on
// its channel when a studio promotes it (the promotion answers 403
// "review_required") but waits here until staff release it onto Stable or
// refuse it. There is no screen for this on a local stack: staff decide with
// `velmarix-local-service review` (run_review_command), which opens the data
// folder beside a running service.
//
// Functions run in the caller's Session or Transaction; any thread.

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <vector>

#include "local-service/database.hpp"
#include "platform/environment.hpp"

namespace velmarix::local_service {

// Records that `build_id` waits for a review before it goes onto `channel`;
// a build that already waits keeps its first request. False when staff
// refused the build before: it does not wait again.
std::expected<bool, std::string> request_review(Transaction& s, const std::string& build_id, const std::string& channel,
                                                const std::string& user_id, std::int64_t now);

struct PendingReview {
  std::string build_id, game_slug, game_title, platform, version, channel;
  std::int64_t requested_at = 0;
};

// The builds waiting for a review, oldest request first. A request ends
// once its channel holds, for its platform, the build or one declared after
// it (the studio's later builds went on once the first was released, or the
// studio put the build there itself).
std::expected<std::vector<PendingReview>, std::string> pending_reviews(Session& s);

enum class ReviewDecision { Release, Refuse };

// Releases the waiting build onto its channel (replacing the channel's build
// for its platform) or refuses it (the build becomes "rejected" and can no
// longer be promoted, unless another channel holds it: it stays there and
// is kept off the request's channel), in a transaction of its own. A build
// that does not wait as `pending_reviews` tells is an error text, and so is
// a database that another writer held for the whole wait; so is the release
// of a build older than the one its channel holds, which would take players
// back to it, unless `allow_older`.
std::expected<void, std::string> decide_review(Database& db, const std::string& build_id, ReviewDecision decision,
                                               std::int64_t now, bool allow_older = false);

// `velmarix-local-service review ...` with the arguments after "review":
// "list", "release BUILD_ID [--allow-older]" or "refuse BUILD_ID", and the
// data folder's options (--data-dir, VELMARIX_LOCAL_DATA_DIR). The exit code:
// 0 done, 1 a refusal or a fault, 2 a usage error.
int run_review_command(const std::vector<std::string>& args, const platform::EnvironmentLookup& env, std::ostream& out,
                       std::ostream& err);

}  // namespace velmarix::local_service
