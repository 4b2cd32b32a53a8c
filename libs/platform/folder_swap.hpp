#pragma once
// What putting a new program folder in place of the running one needs of the
// file system. Linux implementation in linux/folder_swap.cpp. Errors are the
// operating system's error codes; nothing throws; no state is kept.

#include <filesystem>
#include <system_error>

namespace velmarix::platform {

// Exchanges two entries of one volume in one atomic step: afterwards `a`
// holds what `b` held and the other way round. Neither is ever missing.
std::error_code exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Creates a folder only its owner may enter (mode 0700). Fails when anything
// already stands at the path, so a link planted there is never followed.
std::error_code create_private_folder(const std::filesystem::path& path);

// True when both existing paths lie on the same volume (a rename between them
// can work).
bool same_volume(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace velmarix::platform
