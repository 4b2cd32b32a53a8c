#include "local-service/publish_rules.hpp"

namespace velmarix::local_service {

bool may_publish(Session& s, const Caller& caller, const std::string& game_id, httplib::Response& res) {
  auto row = s.one(
      "SELECT studio_members.role, studios.publish_access FROM games "
      "JOIN studio_members ON studio_members.studio_id = games.studio_id "
      "JOIN studios ON studios.id = games.studio_id WHERE games.id = ? AND studio_members.user_id = ?",
      {game_id, caller.user_id});
  if (!row) {
    send_internal(res, row.error());
    return false;
  }
  if (!*row || ((*row)->text("role") != "owner" && (*row)->text("role") != "developer")) {
    send_error(res, 403, "forbidden", "you do not publish builds for this game's studio");
    return false;
  }
  const std::string& access = (*row)->text("publish_access");
  if (access != "approved") {
    send_error(res, 403, "publish_closed",
               "your studio isn't allowed to publish builds (its publish access is " + access + ")");
    return false;
  }
  return true;
}

std::expected<void, std::string> put_on_channel(Transaction& s, const std::string& game_id, const std::string& channel,
                                                const std::string& platform, const std::string& build_id,
                                                std::int64_t now) {
  auto r = s.run(
      "INSERT INTO channels (game_id, channel, platform, build_id, promoted_at) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT (game_id, channel, platform) DO UPDATE SET build_id = excluded.build_id, "
      "promoted_at = excluded.promoted_at",
      {game_id, channel, platform, build_id, now});
  if (!r) return std::unexpected(r.error());
  return {};
}

std::optional<std::int64_t> publish_hold_until(std::int64_t account_created_at, std::int64_t now) {
  const std::int64_t until = account_created_at + kPublishHoldSeconds;
  if (until <= now) return std::nullopt;
  return until;
}

std::expected<std::optional<Refusal>, std::string> promotion_refusal(Session& s, const Caller& caller,
                                                                     const std::string& game_id,
                                                                     const std::string& channel,
                                                                     const std::string& platform, std::int64_t now) {
  auto game = s.one(
      "SELECT games.status, "
      "EXISTS (SELECT 1 FROM channels WHERE game_id = games.id AND channel = 'stable') AS any_stable, "
      "EXISTS (SELECT 1 FROM channels WHERE game_id = games.id AND channel = 'stable' AND platform = ?) "
      "AS platform_stable, "
      "games.status = 'released' OR EXISTS (SELECT 1 FROM library WHERE library.game_id = games.id AND "
      "library.user_id NOT IN (SELECT user_id FROM studio_members WHERE studio_id = games.studio_id)) "
      "AS reaches_players FROM games WHERE games.id = ?",
      {platform, game_id});
  if (!game) return std::unexpected(game.error());
  if (!*game) return std::unexpected("the game vanished");
  const std::string status = (*game)->text("status");
  const bool stable = channel == "stable";
  // The curators review the Stable build a game was submitted with; no
  // platform's Stable build changes until the game is released, so nothing
  // reaches its players that they did not see.
  if (stable && (*game)->integer("any_stable") != 0 &&
      (status == "submitted" || status == "in_review" || status == "accepted")) {
    return Refusal{409, "curation_locked",
                   "this game is in curation: its Stable build cannot be replaced until it is released"};
  }
  // Stable reaches every player of a released game; Beta and Demo reach
  // players outside the studio too once the game is released (a demo for
  // everyone, a free game's Beta for everyone, any channel for its owners)
  // or someone outside the studio owns it. Until then they are the studio's
  // own, and a new or unconfirmed account may publish there.
  if (!stable && (*game)->integer("reaches_players") == 0) return std::optional<Refusal>();
  auto user = s.one(
      "SELECT users.created_at, users.strong_auth, auth_sessions.step_up_at FROM users "
      "JOIN auth_sessions ON auth_sessions.user_id = users.id WHERE users.id = ? AND auth_sessions.id = ?",
      {caller.user_id, caller.session_id});
  if (!user) return std::unexpected(user.error());
  if (!*user) return std::unexpected("the caller's session vanished");
  if (publish_hold_until((*user)->integer("created_at"), now)) {
    return Refusal{403, "publish_hold",
                   "publishing where players install from is on hold for this account for now (48 hours after it "
                   "was created)"};
  }
  const bool two_step = (*user)->text("strong_auth") != "none";
  const bool stepped_up = !(*user)->is_null("step_up_at") && (*user)->integer("step_up_at") + kStepUpLifetime >= now;
  if (two_step && !stepped_up) {
    return Refusal{403, "step_up_required", "publishing where players install from needs a recent two-step sign-in"};
  }
  // The first build that reaches the players of a released game on a
  // platform is looked at by a person first (build_reviews.hpp); later
  // builds for that platform replace it directly.
  if (stable && status == "released" && (*game)->integer("platform_stable") == 0) {
    return Refusal{403, "review_required", "the first Stable build of a released game waits for a review"};
  }
  return std::optional<Refusal>();
}

}  // namespace velmarix::local_service
