/*
 * Loads the game, then the caller's role in that game's studio, answering the response and
 * returning none when either lookup finds nothing.
 */
#include "local-service/member_game.hpp"

namespace velmarix::local_service {

std::optional<MemberGame> member_game(Session& s, const Caller& caller, const std::string& game_id,
                                      httplib::Response& res) {
  auto game = must(load_game(s, game_id));
  if (!game) {
    send_error(res, 404, "not_found", "no such game");
    return std::nullopt;
  }
  // The studio comes from the loaded row, so the game must be found first.
  auto role = must(studio_role(s, game->studio_id, caller.user_id));
  if (!role) {
    send_error(res, 403, "forbidden", "you are not a member of this game's studio");
    return std::nullopt;
  }
  return MemberGame{std::move(*game), std::move(*role)};
}

}  // namespace velmarix::local_service
