#pragma once
// The seed data of the web interface's screens, laid over the first seed:
// more accounts and studios, a dozen games in every status of curation with
// their pages, Recipes, media, charter signatures, submissions and
// decisions, libraries, purchases, wishlists, follows, access requests,
// clients, installs, play sessions and a campaign, so that every screen
// shows something real. Runs once per data folder (kept as "seeded_web"), in
// one transaction, before the service listens.
//
// The passwords of the staff account and of the seeded creators for step-up
// come from settings and are kept only as salted PBKDF2-SHA256 digests.

#include <expected>
#include <string>
#include <string_view>

#include "local-service/context.hpp"

namespace velmarix::local_service {

std::expected<bool, std::string> seed_web_if_missing(const ServiceContext& ctx);
// The builds of those games, in a step of its own so that a folder seeded
// before they existed gets them at its next start.
std::expected<void, std::string> seed_web_builds_if_missing(const ServiceContext& ctx);

// Stores the digest of the staff password for the seeded staff account and
// of the creator password for the seeded creators.
std::expected<void, std::string> set_seeded_passwords(const ServiceContext& ctx, std::string_view staff,
                                                      std::string_view creator);
// Whether `password` matches a digest made by set_seeded_passwords.
bool password_matches(std::string_view stored, std::string_view password);

}  // namespace velmarix::local_service
