#include "local-service/request_head.hpp"

#include <algorithm>

namespace velmarix::local_service {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A byte a field's name may hold (RFC 9110, 5.6.2): the base server reads
// up to the colon, whatever is there, so that a name with any other byte
// could be one the sender meant and the server does not know.
bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Whether a head's line (without its LF) is a Range field: the name before
// the colon, in any case, with nothing around it.
bool is_range_field(std::string_view line) {
  constexpr std::string_view name = "range";
  // The colon is compared as it is: folded like a letter, 0x1A would pass.
  return line.size() > name.size() && line[name.size()] == ':' &&
         equals_ignoring_ascii_case(line.substr(0, name.size()), name);
}

// A field line's value (the line without its CR LF), without the blanks
// around it.
std::string_view field_value(std::string_view line) {
  line.remove_prefix(line.find(':') + 1);
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  return line;
}

// Whether a field line (without its LF) holds what HTTP says to refuse: a
// fold of the line before it, a NUL, a CR anywhere but at its end, no CR
// there (a line the base server skips, a length or a coding with it), or a
// name without its colon or that is not a token, a blank or a control byte
// before the colon among them (a name the base server reads as another, so
// that a Content-Length or a Transfer-Encoding that the sender meant goes
// unread).
bool is_malformed(std::string_view line) {
  if (!line.empty() && is_blank(line.front())) return true;
  if (line.find('\0') != std::string_view::npos) return true;
  const std::size_t cr = line.find('\r');
  if (cr == std::string_view::npos || cr + 1 != line.size()) return true;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return true;
  const std::string_view name = line.substr(0, colon);
  return name.empty() || !std::all_of(name.begin(), name.end(), is_token_char);
}

}  // namespace

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

std::optional<std::size_t> head_end(std::string_view text, std::size_t from) {
  const std::size_t blank = text.find("\n\r\n", from);
  if (blank == std::string_view::npos) return std::nullopt;
  return blank + 3;
}

RangeFields take_range_fields(std::string& text, std::size_t end) {
  RangeFields fields;
  // Written anew only from the first Range field on.
  std::string head;
  bool ranged = false;
  // The request line is never a field, and the empty line ends the head.
  for (std::size_t line = text.find('\n') + 1; line < end - 2;) {
    const std::size_t next = text.find('\n', line) + 1;
    const std::string_view whole = std::string_view(text).substr(line, next - line);
    const std::string_view content = whole.substr(0, whole.size() - 1);
    // Range fields are taken out of a malformed head too: the base server
    // would answer one with a 416 of its own, before the refusal.
    fields.malformed = fields.malformed || is_malformed(content);
    if (content.ends_with('\r') && whole.size() <= kMaxFieldLine && is_range_field(content)) {
      if (!ranged) head.assign(text, 0, line);
      ranged = true;
      const std::string_view value = field_value(content.substr(0, content.size() - 1));
      if (!value.empty()) fields.values.emplace_back(value);
    } else if (ranged) {
      head.append(whole);
    }
    line = next;
  }
  if (ranged) text.replace(0, end - 2, head);
  return fields;
}

}  // namespace velmarix::local_service
