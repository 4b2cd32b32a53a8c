#pragma once
// Played time as the players' clients report it. A play session's duration is
// the client's own figure (the "duration_s" of "play.session_ended"), but it
// counts only as far as the session can have lasted: from its start, which its
// id tells (the client makes a time-ordered UUID of version 7 when the session
// opens), to its end, the event's own time, which cannot lie more than a day
// past the service's clock. A player's time in a game is kept below
// kMaxPlaytimeSeconds, and every read and sum of it goes through the SQL below,
// which also bounds what a service without these bounds stored (a sum that
// overflowed became a REAL). Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarix::local_service {

// The most played time one player has in one game: the largest whole number
// the page reads exactly, and far above any real figure (285 million years).
inline constexpr std::int64_t kMaxPlaytimeSeconds = (std::int64_t{1} << 53) - 1;

// How far a client's clock may run ahead of the service's.
inline constexpr std::int64_t kClientClockAhead = 24 * 3600;

// The start of a play session that its id tells, in Unix seconds: the
// millisecond time of a version-7 UUID. None for an id of another version.
std::optional<std::int64_t> session_id_start(std::string_view session_id);

// What a reported duration counts for: `reported` within 0 and the time from
// the session's start to `ended_at` (the event's time, none when it gave
// none that exists), no later than `now` + kClientClockAhead. `start` is the
// session's start (session_id_start), else when the service first heard of
// it. The end time has whole seconds and the start is rounded down, so the
// bound has one second more than their difference: a client that measured
// the session exactly is never cut.
std::int64_t counted_duration(std::int64_t reported, std::int64_t start, std::optional<std::int64_t> ended_at,
                              std::int64_t now);

// The library's playtime_seconds as a whole number from 0 to
// kMaxPlaytimeSeconds, whatever the row holds (SQL over `library`).
std::string_view playtime_sql();
// The sum of playtime_seconds over a group of library rows, within the same
// bounds; it never overflows (SQL aggregate over `library`).
std::string_view playtime_sum_sql();
// The SET clause that adds `?` seconds to a library row's playtime, kept
// within the bounds.
std::string_view add_playtime_sql();

}  // namespace velmarix::local_service
