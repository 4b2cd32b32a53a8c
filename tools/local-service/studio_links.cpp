/*
 * Checks one studio-page link against its kind and rebuilds it as a canonical https address, and
 * checks a page's list of link kinds against the per-kind limits. check_studio_link parses the
 * scheme and authority by hand and rejects credentials and ports. It then judges the host by the
 * per-kind table through host_matches or, for a website, by is_website_host. Finally it rejoins
 * the lowercased host with the path and query, without the fragment.
 */
#include "local-service/studio_links.hpp"

#include <algorithm>
#include <map>

#include "local-service/web_request.hpp"

namespace velmarix::local_service {
namespace {

// A leading dot accepts any longer host that ends with the entry.
const std::map<std::string_view, std::vector<std::string_view>>& link_hosts() {
  static const std::map<std::string_view, std::vector<std::string_view>> hosts = {
      {"linkedin", {"linkedin.com", "www.linkedin.com", ".linkedin.com"}},
      {"youtube", {"youtube.com", "www.youtube.com", "m.youtube.com", "youtu.be"}},
      {"twitch", {"twitch.tv", "www.twitch.tv"}},
      {"tiktok", {"tiktok.com", "www.tiktok.com"}},
      {"instagram", {"instagram.com", "www.instagram.com"}},
      {"x", {"x.com", "www.x.com", "twitter.com", "www.twitter.com"}},
      {"bluesky", {"bsky.app"}},
      {"discord", {"discord.gg", "discord.com", "www.discord.com"}},
      {"reddit", {"reddit.com", "www.reddit.com", "old.reddit.com"}},
      {"itch", {"itch.io", ".itch.io"}},
      {"steam", {"store.steampowered.com"}},
  };
  return hosts;
}

bool host_matches(std::string_view host, std::string_view entry) {
  // ".itch.io" matches "mygame.itch.io" but not the bare "itch.io", which has its own entry.
  if (entry.starts_with('.')) return host.size() > entry.size() && host.ends_with(entry);
  return host == entry;
}

bool is_website_host(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost") || host.starts_with('[')) return false;
  if (std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) return false;
  if (host.find('.') == std::string_view::npos || host.starts_with('.') || host.ends_with('.')) return false;
  // The caller has already lowercased the host, so uppercase never reaches this test. An
  // underscore or any non-ASCII byte fails it.
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; });
}

}  // namespace

std::expected<std::string, std::string> check_studio_link(std::string_view kind, std::string_view raw) {
  const std::string text = trim_spaces(raw);
  if (code_points(text) > 255) return std::unexpected("too_long");
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return std::unexpected("invalid_url");
  std::string scheme = text.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
      })) {
    return std::unexpected("invalid_url");
  }
  if (scheme != "https") return std::unexpected(text.compare(colon, 3, "://") == 0 ? "not_https" : "invalid_url");
  if (text.compare(colon, 3, "://") != 0) return std::unexpected("invalid_url");
  const std::size_t start = colon + 3;
  // A backslash ends the authority just as a slash does.
  std::size_t end = text.find_first_of("/?#\\", start);
  if (end == std::string::npos) end = text.size();
  std::string authority = text.substr(start, end - start);
  if (authority.find('@') != std::string::npos) return std::unexpected("credentials");
  // Any colon in the authority, whether a port or an IPv6 literal, is refused before the host is
  // judged.
  if (authority.find(':') != std::string::npos) return std::unexpected("port");
  if (authority.empty()) return std::unexpected("invalid_url");
  std::string host = authority;
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool allowed = false;
  if (kind == "website") {
    allowed = is_website_host(host);
  } else if (auto it = link_hosts().find(kind); it != link_hosts().end()) {
    allowed = std::any_of(it->second.begin(), it->second.end(), [&](auto e) { return host_matches(host, e); });
  }
  // A kind that is neither "website" nor in the table never sets allowed, so it is refused here.
  if (!allowed) return std::unexpected("host_not_allowed");
  std::string rest = text.substr(end);
  if (auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
  if (rest.empty() || rest.front() != '/') rest = "/" + rest;
  std::string out = "https://" + host + rest;
  // The rebuilt address can be one character longer than the input because of the added slash, so
  // its length is checked again.
  if (code_points(out) > 255) return std::unexpected("too_long");
  return out;
}

bool is_valid_link_set(const std::vector<std::string>& kinds) {
  if (kinds.size() > 8) return false;
  std::map<std::string, int> seen;
  for (const auto& k : kinds) {
    // A third website link fails, and so does a second "x" link. Kinds outside the table are
    // counted the same way.
    if (++seen[k] > (k == "website" ? 2 : 1)) return false;
  }
  return true;
}

}  // namespace velmarix::local_service
