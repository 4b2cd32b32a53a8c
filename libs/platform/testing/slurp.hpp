#pragma once
// The whole of a file as bytes, for tests that check what was written; a file
// that cannot be read gives an empty text (the comparison then fails).

#include <filesystem>
#include <string>

namespace velmarix::platform::testing {

std::string slurp(const std::filesystem::path& path);

}  // namespace velmarix::platform::testing
