#pragma once
// The seed data of a fresh data folder: four accounts (player, creator,
// curator, admin), a studio, and games with real Linux builds (a start
// script of mode "exec" and data files) that are scanned, chunked,
// compressed, stored and signed exactly as a published build is. One game
// has two builds, so that an update can be shown.
//
// Runs once, before the service listens; the chunk files are written first
// and every record in one transaction at the end, so a seed interrupted by a
// crash is simply done again at the next start.

#include <cstdint>
#include <expected>
#include <string>

#include "local-service/context.hpp"
#include "local-service/database.hpp"

namespace velmarix::local_service {

// E-mail addresses of the seeded accounts.
inline constexpr const char* kPlayerEmail = "player@velmarix.local";
inline constexpr const char* kCreatorEmail = "creator@velmarix.local";
inline constexpr const char* kCuratorEmail = "curator@velmarix.local";
inline constexpr const char* kAdminEmail = "admin@velmarix.local";

// Seeds the data folder unless it was seeded before. True when it seeded.
std::expected<bool, std::string> seed_if_empty(const ServiceContext& ctx);

// A seeded Linux build of `title` at `version` (its start script and
// `world_bytes` of data from `world_seed`), stored, signed and made current
// on Stable, in the caller's Transaction.
std::expected<void, std::string> seed_game_build(const ServiceContext& ctx, Transaction& s, const std::string& game_id,
                                                 const std::string& title, const std::string& version,
                                                 std::uint64_t world_bytes, std::uint64_t world_seed,
                                                 const std::string& created_by, std::int64_t now);

}  // namespace velmarix::local_service
