#include "base/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdlib>

namespace velmarix::base {
namespace {

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

const icu::Normalizer2& nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  // The NFC data is built into ICU; without it nothing here can work.
  if (U_FAILURE(status) || n == nullptr) std::abort();
  return *n;
}

icu::StringPiece piece(std::string_view text) {
  return icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()));
}

// Walks the text one code point at a time: `step` gets each code point with
// its bytes, or a negative value with the bytes of one ill-formed sequence,
// and returns false to stop the walk. Returns false when `step` stopped it.
template <class Step>
bool each_code_point(std::string_view text, Step step) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (!step(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)))) return false;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  return each_code_point(text, [](UChar32 c, std::string_view) { return c >= 0; });
}

std::string to_valid_utf8(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  each_code_point(text, [&](UChar32 c, std::string_view bytes) {
    out += c < 0 ? std::string_view("\xef\xbf\xbd") : bytes;
    return true;
  });
  return out;
}

bool is_nfc(std::string_view text) {
  if (is_ascii(text)) return true;
  if (!is_valid_utf8(text)) return false;
  UErrorCode status = U_ZERO_ERROR;
  // ICU runs the NFC quick check first and normalises only the spans it
  // cannot decide.
  const bool normalized = nfc().isNormalizedUTF8(piece(text), status);
  return U_SUCCESS(status) && normalized;
}

std::string to_nfc(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  const std::string valid = to_valid_utf8(text);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(valid.size()));
  UErrorCode status = U_ZERO_ERROR;
  nfc().normalizeUTF8(0, piece(valid), sink, nullptr, status);
  if (U_FAILURE(status)) std::abort();  // only memory exhaustion gets here
  return out;
}

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  const std::string valid = to_valid_utf8(text);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(valid.size()));
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale; nullptr would mean the process locale.
  icu::CaseMap::utf8ToLower("", 0, piece(valid), sink, nullptr, status);
  if (U_FAILURE(status)) std::abort();
  return out;
}

std::size_t scalar_count(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::size_t count = 0;
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT skips a whole ill-formed sequence; count its bytes one by one.
    count += c < 0 ? static_cast<std::size_t>(i - start) : 1;
  }
  return count;
}

std::string_view trim_code_points(std::string_view text, bool (*trimmed)(char32_t)) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !trimmed(static_cast<char32_t>(c))) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(s, 0, prev, c);
    if (c < 0 || !trimmed(static_cast<char32_t>(c))) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string_view trim_white_space(std::string_view text) {
  return trim_code_points(text, [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; });
}

namespace {

// What is_blank_text calls invisible (unicode.hpp).
bool shows_nothing(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  // U+2800 BRAILLE PATTERN BLANK is an ordinary symbol (So) to every
  // property, yet its glyph is an empty cell: it is named here because no
  // property covers it. The Hangul fillers need no such line: they are
  // Default_Ignorable_Code_Point.
  if (c == 0x2800) return true;
  if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
    return true;
  }
  return (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_CF_MASK | U_GC_CC_MASK)) != 0;
}

}  // namespace

bool is_blank_text(std::string_view text) { return trim_code_points(text, shows_nothing).empty(); }

bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

bool is_bidi_control(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_BIDI_CONTROL) != 0; }

bool is_line_separator(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_ZL_MASK | U_GC_ZP_MASK)) != 0;
}

bool has_control(std::string_view text) {
  return !each_code_point(text,
                          [](UChar32 c, std::string_view) { return c < 0 || !is_control(static_cast<char32_t>(c)); });
}

std::string shown_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  each_code_point(text, [&](UChar32 c, std::string_view bytes) {
    if (c >= 0 && (is_control(static_cast<char32_t>(c)) || is_line_separator(static_cast<char32_t>(c)))) {
      out += ' ';
    } else if (c < 0 || !is_bidi_control(static_cast<char32_t>(c))) {
      out += bytes;
    }
    return true;
  });
  return out;
}

}  // namespace velmarix::base
