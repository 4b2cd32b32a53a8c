/*
 * Turns a display name into a slug, then tries numbered variants of it until no row of the table
 * uses one, with one query per candidate.
 */
#include "local-service/slugs.hpp"

#include <cctype>

#include "local-service/web_request.hpp"

namespace velmarix::local_service {

std::string slug_from(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) && c < 0x80) {
      out += static_cast<char>(std::tolower(c));
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  // Cutting to 56 characters can leave a hyphen last, so the trim runs a second time after the
  // cut.
  if (out.size() > 56) out.resize(56);
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::string free_slug(Session& s, std::string_view table, const std::string& base) {
  const std::string taken = "SELECT 1 FROM " + std::string(table) + " WHERE slug = ?";
  std::string chosen = base;
  // If "ash-garden" is taken and "ash-garden-2" is free, "ash-garden-2" is returned.
  for (int n = 2; must(s.one(taken, {chosen})); ++n) chosen = base + "-" + std::to_string(n);
  return chosen;
}

}  // namespace velmarix::local_service
