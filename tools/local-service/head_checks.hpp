#pragma once
// A request's head as the server reads it, before anything of it reaches a
// route: where it ends in what came, and its request line and fields, or
// the reason HTTP gives to refuse it.
//
// The server reads the head itself, stricter than a lenient parser would
// (RFC 9112, 5.1, 5.2; RFC 9110, 5.5, 5.6.2), because what a lenient one
// reads on from would frame the body differently than its sender meant, and
// the body would run as the next request: a folded line (one that begins
// with a blank), a NUL or a lone CR in a field line, a line that ends in LF
// alone, a line without a colon, and a field name that is not a token (a
// blank, a control byte, a separator or a byte past ASCII before the colon)
// are all refused, as is a field line longer than kMaxFieldLine. Fields keep
// their order and their case; a field's value is read without the blanks
// around it, and a Range field without a value is no field.
//
// Pure functions over their arguments; safe on any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmarix::local_service {

// The bytes of a request's line and header fields.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// The bytes of one field line, its CR LF included.
inline constexpr std::size_t kMaxFieldLine = 8192;

// Whether `text` is `lower` (written in lower case) in any case of its ASCII
// letters. Only A-Z fold: a byte that is no letter matches only itself.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower);

// Where a request's head ends in `text`, looking from `from` on: the index
// just past the first empty line after the request line; none while the
// head goes on. Empty lines before the request line (RFC 9112, 2.2) count
// as part of the head.
std::optional<std::size_t> head_end(std::string_view text, std::size_t from = 0);

struct RequestHead {
  std::string method;
  std::string target;
  // The minor version of HTTP/1.x.
  int minor_version = 1;
  std::vector<std::pair<std::string, std::string>> fields;
};

// The reason a head is refused, for the 400 answer's message.
struct MalformedHead {
  std::string reason;
};

// Reads the whole head `text` (up to and with its empty line).
std::variant<RequestHead, MalformedHead> read_head(std::string_view text);

}  // namespace velmarix::local_service
