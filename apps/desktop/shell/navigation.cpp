/*
 * Decides, from the target address alone, whether the web view loads it, hands it to the browser
 * or refuses it, and whether a main-frame address admits a bridge message; both decisions rest on
 * is_app_address.
 */
#include "shell/navigation.hpp"

#include "shell/content_policy.hpp"

namespace velmarix::desktop {

bool is_app_address(std::string_view uri) {
  // The origin alone decides; "velmarix-app://localhost.evil/" or
  // "velmarix-app://localhost@other/" must not pass as ours.
  if (!uri.starts_with(kAppOrigin)) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

NavigationDecision decide_navigation(std::string_view uri, NavigationKind kind, bool user_gesture) {
  if (kind == NavigationKind::Navigation && is_app_address(uri)) return NavigationDecision::Allow;
  std::string origin = origin_of(uri);
  bool web = origin.starts_with("http://") || origin.starts_with("https://");
  if (web && user_gesture) return NavigationDecision::OpenInBrowser;
  return NavigationDecision::Refuse;
}

bool sender_allowed(std::string_view main_frame_uri) { return is_app_address(main_frame_uri); }

}  // namespace velmarix::desktop
