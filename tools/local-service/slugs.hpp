#pragma once
// Slugs (the addresses of studios and games) made from a name when none is
// given, and kept unique by a number. Pure text helpers, and one look-up in
// the caller's Session that unwinds with DbFault when it fails (handlers
// wrapped by `handled` only).

#include <string>
#include <string_view>

#include "local-service/database.hpp"

namespace velmarix::local_service {

// The ASCII letters (lowercased) and digits of `name`, every other run as one
// hyphen, none at either end, at most 56 characters so that a number still
// fits in 64. Empty when nothing is left; the caller picks its fallback.
std::string slug_from(std::string_view name);

// `base`, or the first of base-2, base-3, ... that no row of `table` has as
// its slug. `table` is one of our table names, never input.
std::string free_slug(Session& s, std::string_view table, const std::string& base);

}  // namespace velmarix::local_service
