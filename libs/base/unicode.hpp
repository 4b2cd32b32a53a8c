#pragma once
// Unicode helpers over ICU. Every mapping uses the root locale, never the
// process locale, so that a path is judged the same way on every machine
// (a Turkish or Lithuanian user locale must not change what collides).
// Texts are UTF-8. All functions are pure and may be called from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmarix::base {

bool is_valid_utf8(std::string_view text);

// Whether normalising to NFC would leave the text unchanged. Text that is not
// valid UTF-8 is not NFC (normalising would replace its bad bytes).
bool is_nfc(std::string_view text);
// The NFC form; bytes that are not UTF-8 become U+FFFD.
std::string to_nfc(std::string_view text);

// The full Unicode lower-case mapping (special casing included: U+0130 becomes
// "i" and U+0307, a final sigma becomes U+03C2), not ASCII folding.
std::string to_lower(std::string_view text);

// Number of Unicode scalar values; each byte that is not part of valid UTF-8
// counts as one.
std::size_t scalar_count(std::string_view text);

// The text without the leading and trailing code points for which `trimmed`
// holds. A byte that is not part of valid UTF-8 is never trimmed: it ends the
// walk from its side.
std::string_view trim_code_points(std::string_view text, bool (*trimmed)(char32_t));

// The text without leading and trailing characters of Unicode's White_Space
// property.
std::string_view trim_white_space(std::string_view text);

// Whether the text holds no character that shows: every code point is white
// space (White_Space), default-ignorable (Default_Ignorable_Code_Point:
// joiners, direction marks, the soft hyphen, variation selectors, the Hangul
// fillers, ...), a mark (M*: a combining mark with no letter to sit on), a
// format character (Cf), a control (Cc), or U+2800 BRAILLE PATTERN BLANK.
// The empty text is blank; a byte that is not part of valid UTF-8 is not.
bool is_blank_text(std::string_view text);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace velmarix::base
