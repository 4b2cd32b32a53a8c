#pragma once
// Serving the web view's requests under the application's own scheme from
// the embedded asset table: the request path is decoded and looked up with
// fallbacks (path, path.html, path/index.html, then the document), so an
// address of the interface's router (/library/42) gets the document. A
// document carries the content security policy with the build's script
// hashes. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.hpp"
#include "shell/content_policy.hpp"

namespace velmarix::desktop {

struct AssetResponse {
  std::string key;  // the table key that was served
  std::vector<std::uint8_t> body;
  std::string content_type;
  // The "Content-Security-Policy" header value; documents only.
  std::optional<std::string> policy;
};

// The answer to a request path, or nothing when not even the document is in
// the table (a broken build).
std::optional<AssetResponse> serve_asset(const AssetTable& table, const ContentPolicy& policy,
                                         std::string_view request_path);

// The request path as the lookup sees it: one trailing "/" removed, percent
// escapes decoded (bytes that are not UTF-8 become U+FFFD), then "index.html"
// for nothing, else without its leading "/".
std::string lookup_path(std::string_view request_path);

// A path as a table key: "/" followed by its components joined by "/"; both
// "/" and "\" separate components, empty and "." components are dropped, ".."
// stays a component of its own.
std::string asset_key(std::string_view path);

// "text/html", "text/javascript", "text/css", "application/font-woff" (by
// the WOFF2 signature), else "application/octet-stream".
std::string content_type_of(std::string_view key, const std::vector<std::uint8_t>& body);

}  // namespace velmarix::desktop
