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

// The control characters: C0 (U+0000 to U+001F), DEL (U+007F) and C1
// (U+0080 to U+009F).
bool is_control(char32_t code_point);

// The bidirectional formatting characters (Bidi_Control): the embeddings and
// overrides U+202A to U+202E, the isolates U+2066 to U+2069 and the marks
// U+200E, U+200F and U+061C. A text that carries them can show its words in
// another order than they were written in: a mark, though it reorders
// nothing past itself, turns the neutral characters beside it (spaces,
// punctuation, digits' signs) round.
bool is_bidi_control(char32_t code_point);

// The line and paragraph separators U+2028 and U+2029 (Zl, Zp): line breaks
// that no control character range holds.
bool is_line_separator(char32_t code_point);

// Whether the text holds a control character (is_control). A byte that is not
// part of valid UTF-8 is not one.
bool has_control(std::string_view text);

// Another party's text as the interface may show it on one line: each control
// character (a NUL, a line break, an escape that would start a terminal
// sequence) and each line or paragraph separator becomes a space, and each
// bidirectional formatting character (is_bidi_control) is dropped. Bytes that are not valid UTF-8 stay as they
// are.
std::string shown_text(std::string_view text);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace velmarix::base
