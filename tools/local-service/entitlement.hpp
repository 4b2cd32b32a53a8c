#pragma once
// Who may install a game's builds: staff (curators, moderators, admins),
// members of its studio, and players who own it or for whom it is free and
// released. A released game's Demo channel is open to every signed-in
// player, which is what a demo is for. Plain functions over the caller's
// Session; any thread.

#include <expected>
#include <string>

#include "local-service/database.hpp"

namespace velmarix::local_service {

// Whether `user_id` may install builds of `game_id` (false for an unknown
// game); `demo` when the build asked for is served on the Demo channel.
std::expected<bool, std::string> may_install(Session& s, const std::string& user_id, const std::string& game_id,
                                             bool demo);

// The same for one build, by the game it belongs to and the channels it is
// served on; false for an unknown build.
std::expected<bool, std::string> may_install_build(Session& s, const std::string& user_id, const std::string& build_id);

}  // namespace velmarix::local_service
