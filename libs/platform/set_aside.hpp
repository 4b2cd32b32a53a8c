#pragma once
// Setting aside: the one rule for a file or folder the client will not use
// but must not lose, such as a state file that does not read (installs.json,
// the telemetry queue, the play sessions, settings.json) or a state folder
// that belongs to another environment's client. It moves, beside where it
// was, to the first name of "<first>", "<first>.2" ... "<first>.99" that is
// free, so an earlier copy is never overwritten and what may still be repaired
// by hand stays until someone removes it. With all 99 names taken nothing
// moves. Linux implementation in linux/set_aside.cpp.
//
// Stateless; any thread. Two callers setting aside into the same names at
// once keep both copies: the move itself refuses a name that is taken.

#include <expected>
#include <filesystem>
#include <system_error>

namespace velmarix::platform {

inline constexpr int kSetAsideCopies = 99;

// The n-th name of the row (n from 1 to kSetAsideCopies): `first` itself,
// then `first` + "." + n.
std::filesystem::path set_aside_name(const std::filesystem::path& first, int n);

// Moves `path` (a file or a folder, a link as itself) to the first free name
// of `first`'s row and gives that name. Fails with std::errc::file_exists when
// every name is taken, else with the error of the move (no_such_file_or_directory
// when `path` is gone).
std::expected<std::filesystem::path, std::error_code> set_aside(const std::filesystem::path& path,
                                                                const std::filesystem::path& first);

}  // namespace velmarix::platform
