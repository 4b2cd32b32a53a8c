#pragma once
// File-system operations the depot needs beyond the standard library, each
// with the behaviour a game folder depends on. Linux implementation in
// linux/fs.cpp. Errors are the operating system's error codes; nothing
// throws. Every function may be called from any thread; none keeps state.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace velmarix::platform {

enum class EntryKind {
  Missing,  // the path, or a folder on the way to it, does not exist
  File,
  Folder,
  // A symbolic link. On Windows every reparse point counts (symbolic links,
  // junctions and any other), whatever it points at.
  Link,
  Other,  // devices, sockets, pipes
};

// What the path itself is, links not followed.
std::expected<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path);

// True when the path itself is a link; false when it is anything else or its
// metadata cannot be read.
bool is_link(const std::filesystem::path& path);

// Renames `from` to `to`, replacing `to` if it exists, in one atomic step: a
// reader sees the old file or the new one. Both lie on the same volume.
// (Windows: MoveFileEx with replace; where that is refused for lack of access,
// a handle rename with replace-if-exists and POSIX semantics.)
std::error_code rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes the folder's entries durable: a file renamed into it survives a power
// loss under its new name. (Windows: renames are durable with the volume's
// journal; nothing to do.)
std::error_code sync_folder(const std::filesystem::path& folder);

// Which mounted volume holds `path`, links followed (a link to a folder
// answers for the folder it leads to). Two entries with one value can be
// renamed into each other; the value means nothing else and holds only
// while the system runs.
std::expected<std::uint64_t, std::error_code> volume_id(const std::filesystem::path& path);

// Bytes of the volume holding `path` that the calling user may still write.
std::expected<std::uint64_t, std::error_code> free_space(const std::filesystem::path& path);

// Whether the volume holding `path` is mounted read-only.
std::expected<bool, std::error_code> on_read_only_volume(const std::filesystem::path& path);

// The mounted volume (the drive) that holds `path`, links followed: where it
// is mounted, and whether programs on it may run at all. A drive mounted
// noexec refuses to start every program on it whatever its files' marks say,
// and the system tells only "permission denied".
struct Drive {
  std::filesystem::path mount_point;
  bool runs_programs = true;
};
std::expected<Drive, std::error_code> drive_of(const std::filesystem::path& path);

// Deletes a file, also when it is read-only. A link is deleted, never its
// target. (Windows: when plain deletion is refused for lack of access, the file
// is opened for deletion without following a link and deleted ignoring its
// read-only attribute.)
std::error_code remove_file(const std::filesystem::path& path);

// Lets whoever may read the file also run it (each read bit copied to the
// matching execute bit), for a file the build marks executable. A link is not
// followed: it fails with too_many_symbolic_link_levels. (Windows: nothing to
// mark; always succeeds.)
std::error_code make_executable(const std::filesystem::path& path);

// Removes a folder and everything below it without ever following a link: a
// link inside is removed as a link, and the tree it points at is untouched; a
// link given as `path` is removed itself. A path that does not exist is no
// error. Read-only files are removed as by remove_file.
std::error_code remove_tree(const std::filesystem::path& path);

}  // namespace velmarix::platform
