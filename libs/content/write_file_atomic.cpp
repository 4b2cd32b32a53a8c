#include "content/write_file_atomic.hpp"

#include <array>
#include <cstddef>

#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"

namespace velmarix::content {
namespace {

constexpr std::size_t kTagDigits = 16;
constexpr std::string_view kTemporarySuffix = ".tmp";

// "<name>.<16 random hex digits>.tmp": a name of this write alone, so that two
// writers of one target (two processes starting at once) never remove or move
// each other's file.
std::string temporary_name(std::string_view name) {
  std::array<std::byte, kTagDigits / 2> tag{};
  platform::random_bytes(tag);
  constexpr char kHex[] = "0123456789abcdef";
  std::string out(name);
  out += '.';
  for (std::byte b : tag) {
    out += kHex[std::to_integer<unsigned>(b) >> 4];
    out += kHex[std::to_integer<unsigned>(b) & 0xf];
  }
  out += kTemporarySuffix;
  return out;
}

enum class Placing { Replace, OnlyNew };

Status write_in(const platform::Folder& folder, std::string_view name, std::span<const std::byte> bytes,
                FileAccess access, Placing placing) {
  const std::string tmp = temporary_name(name);
  // Created exclusively: whatever stands at the name (a link put there in the
  // meantime) is never opened, so no file it points at is written.
  auto file = folder.create_new(tmp, access == FileAccess::OwnerOnly);
  if (!file) return std::unexpected(io_error(folder.path_of(tmp), file.error()));
  // From here on the temporary file is this write's own: every way out but
  // the rename removes it, so failures leave nothing behind.
  auto fail = [&](const std::filesystem::path& where, std::error_code ec) -> Status {
    (void)folder.remove_file(tmp);
    return std::unexpected(io_error(where, ec));
  };
  if (auto ec = file->write_all(bytes)) return fail(folder.path_of(tmp), ec);
  // The data must be on the disk before the rename: otherwise a power loss can
  // leave the new name on an empty file, and an empty installs.json makes the
  // client forget every game.
  if (auto ec = file->flush_data()) return fail(folder.path_of(tmp), ec);
  if (auto ec = file->close()) return fail(folder.path_of(tmp), ec);
  const auto ec = placing == Placing::Replace ? folder.rename(tmp, folder, name) : folder.rename_new(tmp, folder, name);
  if (ec) return fail(folder.path_of(name), ec);
  // The rename itself reaches the disk only with its folder: until then a
  // power loss can bring back the old content.
  if (auto synced = folder.sync()) return std::unexpected(io_error(folder.path(), synced));
  return {};
}

Status write_at(const std::filesystem::path& path, std::span<const std::byte> bytes, FileAccess access,
                Placing placing) {
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(io_error(parent, ec));
  }
  auto folder = platform::Folder::open(parent.empty() ? std::filesystem::path(".") : parent);
  if (!folder) return std::unexpected(io_error(parent.empty() ? "." : parent, folder.error()));
  return write_in(*folder, path.filename().string(), bytes, access, placing);
}

std::span<const std::byte> as_bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

}  // namespace

bool is_temporary_of(std::string_view entry, std::string_view name) {
  const std::size_t size = name.size() + 1 + kTagDigits + kTemporarySuffix.size();
  if (entry.size() != size || !entry.starts_with(name) || !entry.ends_with(kTemporarySuffix)) return false;
  if (entry[name.size()] != '.') return false;
  const std::string_view tag = entry.substr(name.size() + 1, kTagDigits);
  return tag.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

Status write_file_atomic(const std::filesystem::path& path, std::span<const std::byte> bytes, FileAccess access) {
  return write_at(path, bytes, access, Placing::Replace);
}

Status write_file_atomic(const platform::Folder& folder, std::string_view name, std::span<const std::byte> bytes,
                         FileAccess access) {
  return write_in(folder, name, bytes, access, Placing::Replace);
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, FileAccess access) {
  return write_at(path, as_bytes(bytes), access, Placing::Replace);
}

Status write_file_atomic(const platform::Folder& folder, std::string_view name, std::string_view bytes,
                         FileAccess access) {
  return write_in(folder, name, as_bytes(bytes), access, Placing::Replace);
}

Status create_file_atomic(const std::filesystem::path& path, std::string_view bytes, FileAccess access) {
  return write_at(path, as_bytes(bytes), access, Placing::OnlyNew);
}

}  // namespace velmarix::content
