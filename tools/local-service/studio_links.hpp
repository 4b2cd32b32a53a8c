#pragma once
// The link rule of studio pages, as the page applies it before sending:
// https only, no user name or password, no port, a host allowed for the
// link's kind (a public DNS name for a website), the fragment dropped, at
// most 255 characters. The service applies it again, since a request need
// not come from the page. Pure functions.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velmarix::local_service {

// The address to keep, or the rule's reason code ("too_long", "invalid_url",
// "not_https", "credentials", "port", "host_not_allowed").
std::expected<std::string, std::string> check_studio_link(std::string_view kind, std::string_view text);

// At most eight links, one per kind except two websites.
bool is_valid_link_set(const std::vector<std::string>& kinds);

}  // namespace velmarix::local_service
