#pragma once
// Leftovers of earlier updates: installing an update unpacks it into a
// working folder named "{package}-{version}-updater-{random}" and ends the
// client while that folder (holding the previous client) is still there.
// Every start removes such folders before the update schedule begins, and
// only those the updater made: each carries a file named kWorkMarker, which
// the updater writes into it as soon as it has created it.

#include <filesystem>
#include <string_view>

namespace velmarix::updater {

// The package name at the start of every working folder.
inline constexpr std::string_view kPackageName = "Velmarix";

// The file that marks a working folder as the updater's own.
inline constexpr std::string_view kWorkMarker = ".velmarix-update-work";

// Removes every folder (never a link, never a file) directly in `folder`
// whose name begins with "{package}-" and contains "-updater-" and that holds
// a kWorkMarker file (not a link). Links inside are removed as links. Nothing is reported: what cannot be listed or
// removed is passed over and tried again at the next start.
void remove_updater_leftovers(const std::filesystem::path& folder, std::string_view package_name);

}  // namespace velmarix::updater
