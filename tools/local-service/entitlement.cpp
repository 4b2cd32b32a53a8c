/*
 * Decides install rights with one SQL query per game, joining staff roles, studio membership,
 * library ownership and release status; may_install_build first looks up a build's game and
 * whether a Demo channel serves it, then asks may_install, and session errors pass through
 * unchanged.
 */
#include "local-service/entitlement.hpp"

namespace velmarix::local_service {

std::expected<bool, std::string> may_install(Session& s, const std::string& user_id, const std::string& game_id,
                                             bool demo) {
  // The demo flag, bound as 1 or 0, admits a released paid game; an unknown game id yields no row.
  auto row = s.one(
      "SELECT EXISTS (SELECT 1 FROM users, json_each(users.roles) WHERE users.id = ?1 AND "
      "json_each.value IN ('curator', 'moderator', 'admin')) "
      "OR EXISTS (SELECT 1 FROM studio_members WHERE studio_id = games.studio_id AND user_id = ?1) "
      "OR EXISTS (SELECT 1 FROM library WHERE user_id = ?1 AND game_id = games.id) "
      "OR (games.status = 'released' AND (games.price_cents = 0 OR ?3 = 1)) AS allowed "
      "FROM games WHERE games.id = ?2",
      {user_id, game_id, static_cast<std::int64_t>(demo ? 1 : 0)});
  if (!row) return std::unexpected(row.error());
  // An empty row means the game does not exist, so the answer is false rather than an error.
  return *row && (*row)->integer("allowed") != 0;
}

std::expected<bool, std::string> may_install_build(Session& s, const std::string& user_id,
                                                   const std::string& build_id) {
  auto build = s.one(
      "SELECT game_id, EXISTS (SELECT 1 FROM channels WHERE build_id = builds.id AND channel = 'demo') AS demo "
      "FROM builds WHERE id = ?",
      {build_id});
  if (!build) return std::unexpected(build.error());
  // An unknown build is a plain refusal, not an error.
  if (!*build) return false;
  return may_install(s, user_id, (*build)->text("game_id"), (*build)->integer("demo") != 0);
}

}  // namespace velmarix::local_service
