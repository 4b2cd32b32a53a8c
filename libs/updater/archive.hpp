#pragma once
// The client's installer on Linux: a tar archive compressed with Zstandard,
// holding the client's folder (the executable and what it ships with) at its
// root. Only its signature makes it trusted; unpacking still refuses anything
// but plain files and folders below the target.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmarix::updater {

// Unpacks `archive` into the existing, empty folder `into`. Entries must be
// regular files or folders with relative paths that never leave `into`.
std::expected<void, std::string> unpack_client_archive(std::string_view archive, const std::filesystem::path& into);

}  // namespace velmarix::updater
