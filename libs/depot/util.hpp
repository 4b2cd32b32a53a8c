#pragma once
// Small file and time utilities every subsystem leans on. None keeps state;
// all may be called from any thread at once. A target of write_file_atomic is
// written by one caller at a time (two writers would share the temporary file).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "depot/error.hpp"

namespace velmarix::depot {

// Writes the whole file so that a reader, or the next start after a crash or a
// power loss, finds the old content or the new one, never a mix and never an
// empty file. Missing parent folders are created. The bytes go to the target's
// path with ".tmp" appended, reach the disk, and then replace the target by a
// rename. Errors are Io naming the step's path: the parent folder, the
// temporary file, or the target (rename). A failure leaves the target as it
// was; the temporary file may remain and is reused by the next call.
Status write_file_atomic(const std::filesystem::path& path, std::span<const std::byte> bytes);
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ" (whole seconds, truncated).
std::string utc_now_text();

// Unix seconds as "YYYY-MM-DDTHH:MM:SSZ": proleptic Gregorian calendar, no
// leap seconds, the year with at least four digits (10000 and later grow).
std::string format_unix_time(std::uint64_t seconds);

// Whole seconds since 1970 of a clock reading, the fraction dropped; a reading
// before 1970 gives 0.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point t);

// The BLAKE3 of a file's content as 64 lowercase hexadecimal characters, read
// in 1 MiB pieces through one buffer. Errors are Io naming the path.
Result<std::string> hash_file(const std::filesystem::path& path);

}  // namespace velmarix::depot
