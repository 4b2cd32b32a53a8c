/*
 * Finds where a request's head ends and reads it into a method, a target, a minor version and
 * ordered fields, or into the first reason it breaks a rule. head_end only locates the empty line,
 * and read_head expects the text up to and including it. Each refusal is built through malformed,
 * so read_head stops at the first fault it meets and reports only that one.
 */
#include "local-service/head_checks.hpp"

#include <algorithm>

namespace velmarix::local_service {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

std::variant<RequestHead, MalformedHead> malformed(std::string reason) { return MalformedHead{std::move(reason)}; }

}  // namespace

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only `text` is folded; `lower` is compared byte for byte, so "RANGE" matches "range" but
    // never "Range".
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

std::optional<std::size_t> head_end(std::string_view text, std::size_t from) {
  // Empty lines before the request line are skipped, not taken for its end.
  std::size_t start = 0;
  while (start + 1 < text.size() && text[start] == '\r' && text[start + 1] == '\n') start += 2;
  // The search starts three bytes before `from` so that an end split across reads is still found.
  // For example, if the last read ended in "\r\n\r" at 100, the search starts at 97. It also never
  // starts before `start`, so leading "\r\n\r\n" is not taken for the end.
  const std::size_t at = text.find("\r\n\r\n", std::max(from >= 3 ? from - 3 : 0, start));
  if (at == std::string_view::npos) return std::nullopt;
  return at + 4;
}

std::variant<RequestHead, MalformedHead> read_head(std::string_view text) {
  while (text.starts_with("\r\n")) text.remove_prefix(2);
  RequestHead head;
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos || line_end == 0 || text[line_end - 1] != '\r') {
    return malformed("the request line does not end with CR LF");
  }
  const std::string_view line = text.substr(0, line_end - 1);
  const std::size_t method_end = line.find(' ');
  // With no first space, target_end stays npos and the line is refused; two spaces in a row give
  // an empty target and are refused too.
  const std::size_t target_end = method_end == std::string_view::npos ? method_end : line.find(' ', method_end + 1);
  if (target_end == std::string_view::npos || target_end == method_end + 1) {
    return malformed("the request line is not a method, a target and a version");
  }
  head.method = line.substr(0, method_end);
  head.target = line.substr(method_end + 1, target_end - method_end - 1);
  const std::string_view version = line.substr(target_end + 1);
  if (!is_token(head.method)) return malformed("the request's method is not a token");
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return malformed("the request is not HTTP/1.0 or HTTP/1.1");
  head.minor_version = version.back() - '0';
  // The cast makes bytes past ASCII pass, while a space, a control byte or DEL fails.
  if (std::any_of(head.target.begin(), head.target.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return malformed("the request's target holds a blank or a control byte");
  }
  for (std::size_t at = line_end + 1;;) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return malformed("the head does not end with an empty line");
    std::string_view field = text.substr(at, end - at);
    at = end + 1;
    if (field == "\r") break;
    // The +1 counts the LF, so a line with its CR LF is measured against kMaxFieldLine.
    if (field.size() + 1 > kMaxFieldLine)
      return malformed("a field line is longer than " + std::to_string(kMaxFieldLine) + " bytes");
    if (!field.ends_with('\r')) return malformed("a field line ends without CR");
    field.remove_suffix(1);
    if (!field.empty() && is_blank(field.front())) return malformed("the head has a folded line");
    // The final CR was removed just above, so any CR still found is a lone one inside the line.
    if (field.find('\0') != std::string_view::npos || field.find('\r') != std::string_view::npos) {
      return malformed("a field line holds a NUL or a CR");
    }
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return malformed("a field line has no colon");
    const std::string_view name = field.substr(0, colon);
    if (!is_token(name)) return malformed("a field name is not a token");
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    // Only an empty Range is dropped, in any case of its name; other fields with empty values
    // stay.
    if (value.empty() && equals_ignoring_ascii_case(name, "range")) continue;
    head.fields.emplace_back(std::string(name), std::string(value));
  }
  return head;
}

}  // namespace velmarix::local_service
