#pragma once
// What a path itself is (links not followed), with its length and its last
// write time, the two values an install records to recognise a file it wrote
// without reading it again. Linux implementation in linux/file_info.cpp.
// Stateless; any thread may call it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

#include "platform/fs.hpp"

namespace velmarix::platform {

struct FileInfo {
  EntryKind kind = EntryKind::Missing;
  std::uint64_t size = 0;
  // Nanoseconds since 1970-01-01T00:00:00Z; a time before 1970 reads as 0.
  std::uint64_t mtime_ns = 0;
  // Bytes the file system holds for it; less than `size` for a sparse file
  // whose holes were never written.
  std::uint64_t allocated = 0;
  // Someone may run it: any execute bit is set. A file a build marks
  // executable has it, every other file of a build has none.
  bool executable = false;
  // The permission bits (07777 of the mode): who may read, write and run
  // it. A drive that keeps no marks shows every file as runnable.
  unsigned mode = 0;
};

// Fails when the metadata cannot be read, a missing path included.
std::expected<FileInfo, std::error_code> file_info(const std::filesystem::path& path);

}  // namespace velmarix::platform
