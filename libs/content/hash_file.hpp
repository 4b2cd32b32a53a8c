#pragma once
// Hashing a file's content with BLAKE3. Keeps no state; any thread may call it.

#include <filesystem>
#include <string>

#include "content/error.hpp"

namespace velmarix::content {

// The BLAKE3 of a file's content as 64 lowercase hexadecimal characters, read
// in 1 MiB pieces through one buffer. Errors are Io naming the path.
Result<std::string> hash_file(const std::filesystem::path& path);

}  // namespace velmarix::content
