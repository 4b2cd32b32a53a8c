#pragma once
// Random UUIDs in the system's id form: lowercase hexadecimal with hyphens,
// 36 characters. Safe to call from any thread.

#include <string>
#include <string_view>

namespace velmarix::base {

// Version 7 (RFC 9562): the current Unix time in milliseconds in the first 48
// bits, then a 42-bit counter, then random bits. The counter is monotonic
// within the process, so every id sorts after the ids this process made
// before it, also within one millisecond. The one generator of the telemetry
// event ids, play-session ids and picked-folder tokens.
std::string new_uuid_v7();

// Version 4: 122 random bits from the system generator.
std::string new_uuid_v4();

// Whether `text` is a UUID in one of the four usual text forms, of any version
// and either letter case: 32 hexadecimal digits; 8-4-4-4-12 with hyphens; that
// form in braces; that form after "urn:uuid:" (prefix in any case).
bool is_uuid_text(std::string_view text);

// Whether `text` is a UUID in the 8-4-4-4-12 hyphenated form only (36
// characters, hexadecimal digits of either case): the form ids take on the wire.
bool is_hyphenated_uuid(std::string_view text);

}  // namespace velmarix::base
