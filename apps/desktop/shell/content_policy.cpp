/*
 * Derives the content security policy from the build's base addresses and renders it as header
 * text. origin_of cuts each address down to its origin, add_source appends an origin to a
 * space-separated source list unless it is already there, and policy_header walks the directive
 * map in key order, adding script hashes to script-src only.
 */
#include "shell/content_policy.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace velmarix::desktop {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The sources text with `origin` added once; nothing added for an empty one.
void add_source(std::string& sources, const std::string& origin) {
  if (origin.empty()) return;
  std::istringstream words(sources);
  for (std::string w; words >> w;) {
    if (w == origin) return;
  }
  sources += " " + origin;
}

}  // namespace

std::string origin_of(std::string_view address) {
  auto colon = address.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string_view rest = address.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Credentials never belong in a policy source.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  return lower(address.substr(0, colon)) + "://" + lower(authority);
}

ContentPolicy content_policy(std::string_view api_url, std::string_view web_url, std::string_view content_url) {
  std::string api = origin_of(api_url);
  std::string web = origin_of(web_url);
  std::string content = origin_of(content_url);

  std::string connect = "'self' ipc: http://ipc.localhost";
  add_source(connect, web);
  add_source(connect, api);
  add_source(connect, content);
  std::string img = "'self' data: blob:";
  add_source(img, web);
  add_source(img, api);
  add_source(img, content);
  std::string media = "'self'";
  add_source(media, content);

  return ContentPolicy{
      {"base-uri", "'self'"},
      {"connect-src", connect},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'none'"},
      {"frame-src", "'none'"},
      {"img-src", img},
      {"media-src", media},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
}

std::string policy_header(const ContentPolicy& policy, const std::vector<std::string>& script_hashes) {
  std::string out;
  for (const auto& [directive, configured] : policy) {
    std::string sources = configured;
    // Traced for an empty script-src: add_source gives " 'self'", a hash makes it " 'self'
    // 'sha256-A'", and the leading blank is trimmed below.
    if (directive == "script-src" && !script_hashes.empty()) {
      add_source(sources, "'self'");
      for (const auto& hash : script_hashes) sources += " " + hash;
    }
    if (!out.empty()) out += "; ";
    out += directive;
    out += ' ';
    // A source list that began empty gets its first source without a gap.
    std::string_view trimmed = sources;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    out += trimmed;
  }
  return out;
}

}  // namespace velmarix::desktop
