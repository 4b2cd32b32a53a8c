/*
 * Maps a chunk hash to its file under the root, and reads, tests for or stores that file. Every
 * path goes through path_of, which aborts on any name that is not a chunk hash, so only 64
 * lowercase hex characters ever reach the file system. save is receive plus one append and place:
 * the body goes into a file from the received-bodies room and is placed only if the append
 * succeeds.
 */
#include "local-service/chunk_files.hpp"

#include <cstdlib>

#include "local-service/out_of_files.hpp"
#include "local-service/received_bodies.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"

namespace velmarix::local_service {

bool is_chunk_hash(std::string_view text) {
  // Length is checked first, so text that is too short or too long is rejected without a scan;
  // uppercase hex fails the character test.
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::filesystem::path ChunkFiles::path_of(std::string_view hash) const {
  // Callers check the hash first; a name that is not one never becomes a path.
  if (!is_chunk_hash(hash)) std::abort();
  // Example: hash "3fa9…" (64 characters) becomes root/3f/3fa9….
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
    // A missing file is not a fault: the empty optional tells the caller the chunk is not stored.
    if (file.error() == std::errc::no_such_file_or_directory) return std::optional<std::vector<std::byte>>();
    return std::unexpected(file_failure("cannot open chunk " + std::string(hash), file.error()));
  }
  auto size = file->size();
  if (!size) return std::unexpected("cannot read chunk " + std::string(hash) + ": " + size.error().message());
  std::vector<std::byte> body(*size);
  std::size_t got = 0;
  while (got < body.size()) {
    auto n = file->read_at(got, std::span(body).subspan(got));
    if (!n) return std::unexpected("cannot read chunk " + std::string(hash) + ": " + n.error().message());
    // A zero-byte read ends the loop: if the file shrank after its size was taken, the body is cut
    // to what was read rather than left padded with zeros.
    if (*n == 0) break;
    got += *n;
  }
  body.resize(got);
  return std::optional<std::vector<std::byte>>(std::move(body));
}

std::expected<void, std::string> ChunkFiles::save(std::string_view hash, std::span<const std::byte> body) const {
  auto incoming = receive(hash);
  if (!incoming) return std::unexpected(incoming.error());
  // A failed append is returned as is, and place is never reached.
  if (auto w = incoming->append(body); !w) return w;
  return incoming->place();
}

std::expected<IncomingFile, std::string> ChunkFiles::receive(std::string_view hash) const {
  return bodies_.receive(path_of(hash), false);
}

}  // namespace velmarix::local_service
