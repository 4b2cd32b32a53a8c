/*
 * Turns a request path into a served asset: lookup_path trims and decodes the path, serve_asset
 * tries four candidate names in order, turning each into a key with asset_key, and content_type_of
 * picks the type from the key's ending or the body's first bytes. A served document is rewritten
 * as valid UTF-8 and gets a policy header built from the table's script hashes for the key
 * actually served. None of these functions keep state between calls.
 */
#include "shell/asset_server.hpp"

#include "base/unicode.hpp"

namespace velmarix::desktop {
namespace {

// The value of one hex digit in either case, or -1, which decode_percent takes to mean the text is
// not an escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX becomes its byte; a '%' without two hex digits stays. Unlike a query
// value, '+' is not a space in a path.
std::string decode_percent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two more characters after the '%'; a short "%4" at the end or a bad "%ZZ" is
    // copied as it stands, '%' first, so "/%" gives "%".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

}  // namespace

std::string lookup_path(std::string_view request_path) {
  // Only one slash goes, and it goes before decoding: "/guide/" looks up as "guide", and "/"
  // becomes empty and so "index.html".
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = base::to_valid_utf8(decode_percent(request_path));
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // The `<=` lets the piece after the last separator be read; when the path ends in a separator
  // that piece is empty and dropped, so "a//b/" gives "/a/b".
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") {
      key += '/';
      key += component;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

std::string content_type_of(std::string_view key, const std::vector<std::uint8_t>& body) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (body.size() >= 4 && body[0] == 'w' && body[1] == 'O' && body[2] == 'F' && body[3] == '2') {
    return "application/font-woff";
  }
  return "application/octet-stream";
}

std::optional<AssetResponse> serve_asset(const AssetTable& table, const ContentPolicy& policy,
                                         std::string_view request_path) {
  std::string path = lookup_path(request_path);
  // Tried in this order, so "/docs" finds "/docs.html" and "/guide" finds "/guide/index.html"
  // before an address like "/library/42" falls back to the document; a key whose stream fails to
  // decompress also falls through to the next candidate.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const auto& candidate : candidates) {
    std::string key = asset_key(candidate);
    auto body = table.get(key);
    if (!body) continue;
    AssetResponse response;
    response.content_type = content_type_of(key, *body);
    if (ends_with(key, ".html")) {
      // The document goes out as text: bytes that are not UTF-8 become U+FFFD.
      std::string text =
          base::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
      body->assign(text.begin(), text.end());
      // The hashes are taken for the served key, so a router address answered with the document
      // gets "/index.html"'s own list.
      response.policy = policy_header(policy, table.script_hashes(key));
    }
    response.key = std::move(key);
    response.body = std::move(*body);
    return response;
  }
  return std::nullopt;
}

}  // namespace velmarix::desktop
