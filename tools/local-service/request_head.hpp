#pragma once
// A request's head as the server reads it before the base server parses it:
// where it ends, and its Range fields taken out.
//
// The base server answers 416 itself, before any route, to many a Range
// field HTTP says to ignore or to answer (a unit it does not know, a number
// past 64 bits), and cuts other answers to the ranges it parsed. So the
// fields leave the head, and go back to the request once parsed, for the
// routes that serve files (file_answers.hpp) to read.
//
// A line is a Range field only where the base server would read it as a
// field: a line ending in CR LF, of at most kMaxFieldLine bytes with them,
// whose name is "Range" in any case and is followed by the colon. Any other
// line stays where it is, so a Range line too long for a field is refused by
// the base server as any such field is (400). A field's value is read as the base server
// reads one: without the blanks around it, and no field when it is empty.
//
// What HTTP says to refuse and the base server would read on (RFC 9112,
// 5.1, 5.2; RFC 9110, 5.5) marks the head malformed, for the server to
// answer 400: a folded line (one that begins with a blank), which would
// otherwise leave a Range value cut where it was folded; a NUL or a lone CR
// in a field line, which would cut the value a route reads at the NUL; a
// field line that ends in LF alone, which the base server skips; and one
// without a colon or whose name is not a token (a blank, a control byte or
// a separator before the colon), which the base server reads as another
// name. A Content-Length or a Transfer-Encoding that the base
// server skips or misnames would leave the request's body to be read as the
// next request.
//
// Pure functions over their arguments; safe on any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarix::local_service {

// The bytes of a request's line and header fields.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// The bytes of one field line, its CR LF included, that the base server
// reads; it refuses a head with a longer one.
inline constexpr std::size_t kMaxFieldLine = 8192;

// Whether `text` is `lower` (written in lower case) in any case of its ASCII
// letters. Only A-Z fold: a byte that is no letter matches only itself.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower);

// Where a request's head ends in `text`, looking from `from` on: the index
// just past the first empty line (CR LF) after the request line, as the base
// server reads a head; none while the head goes on.
std::optional<std::size_t> head_end(std::string_view text, std::size_t from);

struct RangeFields {
  // The fields' values, in the order sent.
  std::vector<std::string> values;
  // The head holds what HTTP says to refuse.
  bool malformed = false;
};

// Takes the Range fields out of the head that fills `text` up to `end` (as
// head_end found it), in place; what follows the head stays after it. A head
// without a Range field is not copied.
RangeFields take_range_fields(std::string& text, std::size_t end);

}  // namespace velmarix::local_service
