#include "content/write_file_atomic.hpp"

#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "platform/fs.hpp"

namespace velmarix::content {

Status write_file_atomic(const std::filesystem::path& path, std::span<const std::byte> bytes, FileAccess access) {
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(io_error(parent, ec));
  }
  auto folder = platform::Folder::open(parent.empty() ? std::filesystem::path(".") : parent);
  if (!folder) return std::unexpected(io_error(parent.empty() ? "." : parent, folder.error()));
  return write_file_atomic(*folder, path.filename().string(), bytes, access);
}

Status write_file_atomic(const platform::Folder& folder, std::string_view name, std::span<const std::byte> bytes,
                         FileAccess access) {
  const std::string tmp = std::string(name) + ".tmp";
  // Whatever stands at the temporary name (a leftover of a crash, or a link
  // someone put there) goes first, and the new file is created exclusively:
  // opening a link there would truncate the file it points at.
  if (auto ec = folder.remove_file(tmp); ec && ec != std::errc::no_such_file_or_directory) {
    return std::unexpected(io_error(folder.path_of(tmp), ec));
  }
  auto file = folder.create_new(tmp, access == FileAccess::OwnerOnly);
  if (!file) return std::unexpected(io_error(folder.path_of(tmp), file.error()));
  if (auto ec = file->write_all(bytes)) return std::unexpected(io_error(folder.path_of(tmp), ec));
  // The data must be on the disk before the rename: otherwise a power loss can
  // leave the new name on an empty file, and an empty installs.json makes the
  // client forget every game.
  if (auto ec = file->flush_data()) return std::unexpected(io_error(folder.path_of(tmp), ec));
  if (auto ec = file->close()) return std::unexpected(io_error(folder.path_of(tmp), ec));
  if (auto ec = folder.rename(tmp, folder, name)) return std::unexpected(io_error(folder.path_of(name), ec));
  // The rename itself reaches the disk only with its folder: until then a
  // power loss can bring back the old content.
  if (auto ec = folder.sync()) return std::unexpected(io_error(folder.path(), ec));
  return {};
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, FileAccess access) {
  return write_file_atomic(path, std::as_bytes(std::span(bytes.data(), bytes.size())), access);
}

Status write_file_atomic(const platform::Folder& folder, std::string_view name, std::string_view bytes,
                         FileAccess access) {
  return write_file_atomic(folder, name, std::as_bytes(std::span(bytes.data(), bytes.size())), access);
}

}  // namespace velmarix::content
