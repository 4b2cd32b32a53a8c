/*
 * Converts between bytes and the %XX form of URL text: encoding escapes each byte outside the
 * unreserved set; decoding turns escapes and '+' back into bytes, then repairs the whole result
 * into valid UTF-8.
 */
#include "base/percent_encoding.hpp"

#include "base/hex.hpp"
#include "base/unicode.hpp"

namespace velmarix::base {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Unsigned, so a byte such as 0xC3 indexes kHex by its two nibbles and gives "%C3".
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
               hex_digit_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Validated only after every escape is joined, so a multi-byte sequence spread over several %XX
  // escapes stays whole.
  return to_valid_utf8(bytes);
}

}  // namespace velmarix::base
