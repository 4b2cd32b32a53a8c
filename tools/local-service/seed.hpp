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

#include <expected>
#include <string>

#include "local-service/context.hpp"

namespace velmarix::local_service {

// E-mail addresses of the seeded accounts.
inline constexpr const char* kPlayerEmail = "player@velmarix.local";
inline constexpr const char* kCreatorEmail = "creator@velmarix.local";
inline constexpr const char* kCuratorEmail = "curator@velmarix.local";
inline constexpr const char* kAdminEmail = "admin@velmarix.local";

// Seeds the data folder unless it was seeded before. True when it seeded.
std::expected<bool, std::string> seed_if_empty(const ServiceContext& ctx);

}  // namespace velmarix::local_service
