#pragma once
// Reading a small state file whole. Pure; any thread.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace velmarix::app {

// The whole content of a file of at most `limit` bytes (larger files are
// refused with file_too_large).
std::expected<std::string, std::error_code> read_small_file(const std::filesystem::path& path,
                                                            std::uint64_t limit = 16ull << 20);

}  // namespace velmarix::app
