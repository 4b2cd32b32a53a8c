#pragma once
// RFC 3339 date-times ("2026-12-13T16:52:00Z", "2026-12-13T17:52:00.5+01:00"),
// checked only: the update manifest's publication date must be valid but is
// not used otherwise. Pure.

#include <expected>
#include <string>
#include <string_view>

namespace velmarix::updater {

// Nothing when `text` is a valid RFC 3339 date-time, else what is wrong.
std::expected<void, std::string> check_rfc3339(std::string_view text);

}  // namespace velmarix::updater
