#pragma once
// The game a studio member works on: the game and the caller's role in its
// studio, read for the workshop's and the campaigns' handlers, which both
// answer 404 for an unknown game and 403 for a caller outside its studio
// before looking at what the role allows. Runs in the caller's Session and
// unwinds with DbFault (handlers wrapped by `handled` only).

#include <optional>
#include <string>

#include <httplib.h>

#include "local-service/game_records.hpp"
#include "local-service/http.hpp"

namespace velmarix::local_service {

struct MemberGame {
  GameRow game;
  std::string role;  // "owner", "developer" or "marketing"
};

// None with 404 or 403 sent.
std::optional<MemberGame> member_game(Session& s, const Caller& caller, const std::string& game_id,
                                      httplib::Response& res);

}  // namespace velmarix::local_service
