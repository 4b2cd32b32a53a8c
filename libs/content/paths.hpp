#pragma once
// Build paths: the rules a relative path inside a build must pass to be safe
// to create under a game folder on Windows (whatever the platform the build is
// for, the volume or the user's locale), the rules a whole list of paths must
// pass together, and the small file-system steps that place a build path
// inside a game folder without following links.
//
// A build path is UTF-8 text with '/' separators, no leading '/', in NFC.
// Rule failures are DepotError::InvalidPath {the whole path as passed, reason}.
// Everything here is stateless and may be called from any thread.

#include <algorithm>
#include <concepts>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "content/error.hpp"
#include "platform/file.hpp"
#include "platform/folder_walk.hpp"

namespace velmarix::content {

// At most this many Unicode scalar values.
inline constexpr std::size_t kMaxBuildPathLength = 180;

// The name of the client's bookkeeping folder inside a game folder, refused as
// a segment in any ASCII letter case.
inline constexpr std::string_view kReservedFolderName = ".velmarix";

// The first rule the path breaks decides the reason.
Status check_relative_path(std::string_view path);

// Each path passes check_relative_path, no two paths are equal once
// lower-cased with the full Unicode mapping ("collides with another path
// (case-insensitive)"), and no path is also the (lower-cased) folder of
// another ("is both a file and a folder"). Errors name the path as written.
Status check_path_list(std::span<const std::string_view> paths);

// The same rules over a manifest's file entries or the publisher's scanned
// files: anything with a `path` text member, or texts themselves.
template <class T>
concept HasPath = requires(const T& t) {
  { std::string_view(t.path) };
};

template <class Range>
Status check_manifest_paths(const Range& entries) {
  std::vector<std::string_view> paths;
  for (const auto& e : entries) {
    if constexpr (HasPath<std::remove_cvref_t<decltype(e)>>)
      paths.emplace_back(e.path);
    else
      paths.emplace_back(e);
  }
  return check_path_list(paths);
}

template <class Range>
Status check_scanned_paths(const Range& files) {
  return check_manifest_paths(files);
}

// A scanned file's path relative to the build folder (platform form) as a
// build path: components joined by '/', each normalised to NFC, then checked
// with check_relative_path.
Result<std::string> relative_build_path(const std::filesystem::path& relative);

// Sorts the publisher's scanned files by their build path's bytes, a proper
// prefix first, keeping equal paths in order: the order a manifest's files
// must have.
template <class T>
  requires HasPath<T>
void sort_scanned_files(std::vector<T>& files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const T& a, const T& b) { return std::string_view(a.path) < std::string_view(b.path); });
}

// The absolute path of `build_path` inside `root`. Every parent folder between
// the root and the target that exists must be a real folder: a link or
// junction gives "goes through a link or a junction", anything else that is
// not a folder "a parent is not a folder". Missing parents are fine. Neither
// the root nor the target is examined; nothing on disk changes.
Result<std::filesystem::path> resolve_in_root(const std::filesystem::path& root, std::string_view build_path);

// A failed FolderWalk step on the way to `build_path`, in resolve_in_root's
// words: a link on the way "goes through a link or a junction", a file "a
// parent is not a folder", anything else Io naming the folder.
DepotError walk_error(std::string_view build_path, const platform::FolderWalkError& failure);

// Creates the path's parent folder and every missing ancestor. Io names the
// parent folder.
Status create_parent_dirs(const std::filesystem::path& path);

// Whether the path itself (not followed) is a link; false when unreadable.
bool is_link(const std::filesystem::path& path);

std::filesystem::path join_name(const std::filesystem::path& folder, std::string_view name);

std::expected<platform::File, std::error_code> open_for_reading(const std::filesystem::path& path);
std::expected<platform::File, std::error_code> create_for_writing(const std::filesystem::path& path);
// Deletes the file, also a read-only one; a link is deleted, not its target.
std::error_code remove_file_at(std::filesystem::path path);

}  // namespace velmarix::content
