#pragma once
// Leftovers of earlier updates: installing an update unpacks it into a
// working folder named "{package}-{version}-updater-{random}" and ends the
// client while that folder (holding the previous client) is still there.
// Every start removes such folders before the update schedule begins (but
// not one whose new client is still on trial), and only those the updater
// made: each carries a file named kWorkMarker, which the updater writes into
// it as soon as it has created it.
//
// The previous client in it (kWorkClient) came from the client's folder,
// where anyone may have put a file just before the exchange: of that folder
// only what its client marker names goes; everything else stays where it is,
// with the folders that lead to it, and so does the working folder.

#include <filesystem>
#include <string_view>

namespace velmarix::updater {

// The package name at the start of every working folder.
inline constexpr std::string_view kPackageName = "Velmarix";

// The file that marks a working folder as the updater's own.
inline constexpr std::string_view kWorkMarker = ".velmarix-update-work";

// In a working folder: the release being unpacked, all of it the updater's.
inline constexpr std::string_view kWorkUnpacking = "unpacking";
// In a working folder: a client folder, its marker checked: the release
// ready for the exchange, or the previous client after it.
inline constexpr std::string_view kWorkClient = "client";

// Removes one working folder as a start removes a leftover: of its
// kWorkClient folder only what that folder's marker names, everything else in
// it whole, and the folder itself (with its kWorkMarker) only once nothing
// else is left in it. Links inside are removed as links.
void remove_working_folder(const std::filesystem::path& work);

// Removes every folder (never a link, never a file) directly in `folder`
// whose name begins with "{package}-" and contains "-updater-" and that holds
// a kWorkMarker file (not a link), but of its kWorkClient folder only what
// that folder's marker names (nothing when it has none). Links inside are
// removed as links. A working folder whose kWorkTrial a guard still holds
// (restart_guard.hpp) stays whole. Nothing is reported: what cannot be listed or removed is
// passed over and tried again at the next start.
void remove_updater_leftovers(const std::filesystem::path& folder, std::string_view package_name);

}  // namespace velmarix::updater
