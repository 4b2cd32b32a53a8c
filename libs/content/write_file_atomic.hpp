#pragma once
// Writing a whole file so that a crash or power loss leaves the old content or
// the new one. Keeps no state; any thread may call it. A target is written by
// one caller at a time (two writers would share the temporary file).

#include <filesystem>
#include <span>
#include <string_view>

#include "content/error.hpp"
#include "platform/folder.hpp"

namespace velmarix::content {

// Writes the whole file so that a reader, or the next start after a crash or a
// power loss, finds the old content or the new one, never a mix and never an
// empty file. Missing parent folders are created. The bytes go to the target's
// path with ".tmp" appended, reach the disk, and then replace the target by a
// rename. Errors are Io naming the step's path: the parent folder, the
// temporary file, or the target (rename). A failure leaves the target as it
// was; the temporary file may remain; the next call removes it (a link there is
// removed, never followed) and creates its own.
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

}  // namespace velmarix::content
