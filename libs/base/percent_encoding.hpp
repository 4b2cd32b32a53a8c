#pragma once
// Percent-encoding of texts in addresses (RFC 3986). Pure functions, safe on
// any thread.

#include <string>
#include <string_view>

namespace velmarix::base {

// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX, uppercase.
std::string percent_encode(std::string_view text);

// A query value as a browser sends it: '+' is a space, %XX a byte (either
// case); a '%' not followed by two hexadecimal digits stays as it is. Bytes
// that do not form UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace velmarix::base
