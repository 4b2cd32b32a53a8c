#pragma once
// The running program itself. Linux implementation in linux/program.cpp.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace velmarix::platform {

// The full path of the running executable.
std::expected<std::filesystem::path, std::error_code> current_executable();

// Replaces the running process with `program` started with `args` (the
// program's own path is passed first). No descriptor besides standard input,
// output and error reaches it. Returns only on failure.
std::error_code replace_process(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace velmarix::platform
