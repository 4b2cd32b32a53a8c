/*
 * Fills a FileInfo from lstat, so a link reports itself rather than its target.
 */
#include "platform/file_info.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace velmarix::platform {

std::expected<FileInfo, std::error_code> file_info(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  FileInfo info;
  info.kind = S_ISLNK(st.st_mode)   ? EntryKind::Link
              : S_ISDIR(st.st_mode) ? EntryKind::Folder
              : S_ISREG(st.st_mode) ? EntryKind::File
                                    : EntryKind::Other;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512u;  // st_blocks counts 512-byte units
  info.executable = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  // Keeps the permission bits together with setuid, setgid and sticky, and drops the file-type
  // bits.
  info.mode = static_cast<unsigned>(st.st_mode & 07777);
  // A modification time before the epoch is left out of mtime_ns, since the unsigned nanosecond
  // count cannot hold it.
  if (st.st_mtim.tv_sec >= 0) {
    info.mtime_ns =
        static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  }
  return info;
}

}  // namespace velmarix::platform
