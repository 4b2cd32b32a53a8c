#pragma once
// The content security policy of the embedded documents: a map from
// directive to its sources (one space-separated text), and the header text a
// served document carries, with the build's script hashes appended to
// "script-src". Pure functions; any thread.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmarix::desktop {

using ContentPolicy = std::map<std::string, std::string, std::less<>>;

// The configured policy for the base addresses of the build. Each address
// contributes its origin (scheme, host and port as given), so a development
// build's http://127.0.0.1:8787 is admitted like a release's https host.
ContentPolicy content_policy(std::string_view api_url, std::string_view web_url, std::string_view content_url);

// The header text: directives joined by "; ", each directive followed by a
// space and its sources. With hashes, "script-src" keeps its sources, gains
// "'self'" when it lacks it, and lists the hashes after them.
std::string policy_header(const ContentPolicy& policy, const std::vector<std::string>& script_hashes);

// "scheme://host[:port]" of an absolute address, lower-cased scheme and host;
// empty when the address has no scheme or host.
std::string origin_of(std::string_view address);

}  // namespace velmarix::desktop
