#pragma once
// The seed data of the web interface's screens, laid over the first seed:
// more accounts and studios, a dozen games in every status of curation with
// their pages, Recipes, media, charter signatures, submissions and
// decisions, libraries, purchases, wishlists, follows, access requests,
// clients, installs, play sessions and a campaign, so that every screen
// shows something real. Runs once per data folder (kept as "seeded_web"), in
// one transaction, before the service listens.
//
// The staff account's password for step-up comes from a setting and is kept
// only as a salted PBKDF2-SHA256 digest.

#include <expected>
#include <string>
#include <string_view>

#include "local-service/context.hpp"

namespace velmarix::local_service {

std::expected<bool, std::string> seed_web_if_missing(const ServiceContext& ctx);
// The builds of those games, in a step of its own so that a folder seeded
// before they existed gets them at its next start.
std::expected<void, std::string> seed_web_builds_if_missing(const ServiceContext& ctx);

// Stores the digest of `password` for the seeded staff account.
std::expected<void, std::string> set_staff_password(const ServiceContext& ctx, std::string_view password);
// Whether `password` matches a digest made by set_staff_password.
bool password_matches(std::string_view stored, std::string_view password);

}  // namespace velmarix::local_service
