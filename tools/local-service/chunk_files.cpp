#include "local-service/chunk_files.hpp"

#include <cstdlib>

#include "platform/file.hpp"
#include "platform/fs.hpp"

namespace velmarix::local_service {

bool is_chunk_hash(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::filesystem::path ChunkFiles::path_of(std::string_view hash) const {
  // Callers check the hash first; a name that is not one never becomes a path.
  if (!is_chunk_hash(hash)) std::abort();
  return root_ / std::string(hash.substr(0, 2)) / std::string(hash);
}

bool ChunkFiles::has(std::string_view hash) const {
  auto kind = platform::entry_kind(path_of(hash));
  return kind && *kind == platform::EntryKind::File;
}

std::expected<std::optional<std::vector<std::byte>>, std::string> ChunkFiles::load(std::string_view hash) const {
  const auto path = path_of(hash);
  auto file = platform::File::open_read(path);
  if (!file) {
    if (file.error() == std::errc::no_such_file_or_directory) return std::optional<std::vector<std::byte>>();
    return std::unexpected("cannot open chunk " + std::string(hash) + ": " + file.error().message());
  }
  auto size = file->size();
  if (!size) return std::unexpected("cannot read chunk " + std::string(hash) + ": " + size.error().message());
  std::vector<std::byte> body(*size);
  std::size_t got = 0;
  while (got < body.size()) {
    auto n = file->read_at(got, std::span(body).subspan(got));
    if (!n) return std::unexpected("cannot read chunk " + std::string(hash) + ": " + n.error().message());
    if (*n == 0) break;
    got += *n;
  }
  body.resize(got);
  return std::optional<std::vector<std::byte>>(std::move(body));
}

std::expected<void, std::string> ChunkFiles::save(std::string_view hash, std::span<const std::byte> body) const {
  auto incoming = receive(hash);
  if (!incoming) return std::unexpected(incoming.error());
  if (auto w = incoming->append(body); !w) return w;
  return incoming->place();
}

std::expected<IncomingFile, std::string> ChunkFiles::receive(std::string_view hash) const {
  return IncomingFile::create(path_of(hash), false);
}

std::expected<IncomingFile, std::string> ChunkFiles::receive_passing() const {
  // Not a hash: never the name of a stored chunk.
  return IncomingFile::create(root_ / "incoming" / "body", true);
}

std::expected<std::size_t, std::string> ChunkFiles::remove_leftovers() const {
  std::size_t removed = 0;
  std::error_code ec;
  if (!std::filesystem::exists(root_, ec)) return removed;
  // Two levels only (chunks/xx/name), links not followed: nothing outside
  // the store is ever looked at.
  for (const auto& folder : std::filesystem::directory_iterator(root_, ec)) {
    if (!folder.is_directory(ec) || folder.is_symlink(ec)) continue;
    std::error_code inner;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path(), inner)) {
      if (!entry.is_regular_file(inner) || entry.path().extension() != ".tmp") continue;
      if (auto e = platform::remove_file(entry.path())) {
        return std::unexpected("cannot remove " + entry.path().string() + ": " + e.message());
      }
      ++removed;
    }
    if (inner) return std::unexpected("cannot list " + folder.path().string() + ": " + inner.message());
  }
  if (ec) return std::unexpected("cannot list " + root_.string() + ": " + ec.message());
  return removed;
}

}  // namespace velmarix::local_service
