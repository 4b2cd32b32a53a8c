#pragma once
// Times as the texts the client writes into its records and requests
// ("YYYY-MM-DDTHH:MM:SSZ", UTC). Pure functions; any thread may call them.

#include <chrono>
#include <cstdint>
#include <string>

namespace velmarix::base {

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ" (whole seconds, truncated).
std::string utc_now_text();

// Unix seconds as "YYYY-MM-DDTHH:MM:SSZ": proleptic Gregorian calendar, no
// leap seconds, the year with at least four digits (10000 and later grow).
std::string format_unix_time(std::uint64_t seconds);

// Whole seconds since 1970 of a clock reading, the fraction dropped; a reading
// before 1970 gives 0.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point t);

// The system clock now, as unix_seconds.
std::uint64_t unix_now();

}  // namespace velmarix::base
