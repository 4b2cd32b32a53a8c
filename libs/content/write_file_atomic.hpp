#pragma once
// Writing a whole file so that a crash or power loss leaves the old content or
// the new one. Keeps no state; any thread or process may call it, also for
// one target at once: each write has its own temporary file, and the last
// rename wins.

#include <filesystem>
#include <span>
#include <string_view>

#include "content/error.hpp"
#include "platform/folder.hpp"

namespace velmarix::content {

// Writes the whole file so that a reader, or the next start after a crash or a
// power loss, finds the old content or the new one, never a mix and never an
// empty file. Missing parent folders are created. The bytes go to a temporary
// file of this write alone beside the target ("<name>.<16 hex digits>.tmp",
// created exclusively), reach the disk, and then replace the target by a
// rename. Errors are Io naming the step's path: the parent folder, the
// temporary file, or the target (rename). A failure leaves the target as it
// was and removes the temporary file; only a crash can leave one behind.
//
// With FileAccess::OwnerOnly the file (the temporary one too, from its
// creation on) may be read and written by its owner alone: for a secret.
enum class FileAccess { Default, OwnerOnly };
Status write_file_atomic(const std::filesystem::path& path, std::span<const std::byte> bytes,
                         FileAccess access = FileAccess::Default);
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         FileAccess access = FileAccess::Default);

// The same, for the entry `name` of an open folder: every step is taken
// relative to the handle, so the file lands in that folder even when a folder
// on its path is swapped for a link meanwhile. Errors name folder.path_of(...).
Status write_file_atomic(const platform::Folder& folder, std::string_view name, std::span<const std::byte> bytes,
                         FileAccess access = FileAccess::Default);
Status write_file_atomic(const platform::Folder& folder, std::string_view name, std::string_view bytes,
                         FileAccess access = FileAccess::Default);

// As write_file_atomic, but the file is put in place only when nothing
// stands at `path` yet; otherwise Io naming `path` with file_exists, and the
// file there untouched. Of two writers at once exactly one succeeds, so a
// value made once (the install id) is never replaced by a second one.
Status create_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                          FileAccess access = FileAccess::Default);

// Whether the folder entry `entry` is a temporary file of a write of `name`:
// what a crash in the middle of one leaves beside the target.
bool is_temporary_of(std::string_view entry, std::string_view name);

}  // namespace velmarix::content
