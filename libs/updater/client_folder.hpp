#pragma once
// The client's own folder: an update replaces the folder that holds the
// client's executable as a whole, and a later start removes what it held
// before, so it may only ever replace a folder that nothing but a release of
// the client put there. A release carries a marker at the root of its folder
// that says so and names every entry the release put into it, at every
// depth; a folder without that marker (~/.local/bin, a build folder, any
// shared folder), or with an entry anywhere in its tree that the marker does
// not name, is not the client's own, and its client does not update itself.
//
// Stateless; may be called from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

namespace velmarix::updater {

// The marker's name at the root of a release's folder. Its content is a JSON
// object: {"package": "Velmarix", "version": ..., "entries": [paths]}, where
// `entries` names every file and folder the release holds beside the marker,
// each by its path inside the release's folder with "/" between names
// ("velmarix", "share", "share/icon.png"). A marker that names the top level
// only leaves whatever a subfolder holds unnamed, so its folder is not the
// client's own; a client that checks only the top level still finds each
// top-level name of a full marker.
inline constexpr std::string_view kClientMarker = ".velmarix-client";

// The most a marker may hold: a release names a few hundred entries, some
// hundred bytes each at most; 4 MiB names tens of thousands. A larger marker
// is refused from its length, before it is read.
inline constexpr std::uint64_t kMaxClientMarkerBytes = 4ull << 20;

// The paths the marker at the root of `folder` names, or why there is no
// marker of ours there (an English text for messages and logs).
std::expected<std::unordered_set<std::string>, std::string> read_client_marker(const std::filesystem::path& folder);

// Whether the marker at the root of `folder` is a file refused for its
// length alone (over kMaxClientMarkerBytes): then nothing tells what the
// folder holds, and the user is told so rather than that the folder is not
// the client's.
bool client_marker_too_large(const std::filesystem::path& folder);

// Nothing when `folder` is the client's own; otherwise why it is not (an
// English text for messages and logs).
std::expected<void, std::string> check_own_folder(const std::filesystem::path& folder);

}  // namespace velmarix::updater
