#pragma once
// ChunkFiles: the stored chunk bodies, one file per chunk named by its hash
// under chunks/xx/ (xx: the hash's first two characters). A body is written
// in the room for received bodies and renamed into place, so a reader never
// sees a partial chunk, even after a crash.
//
// Thread-safety: stateless apart from the fixed root and room; any number
// of threads may read and write at once. Two writers of one hash write the
// same bytes (a hash names its content), and the last rename wins.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "local-service/incoming_file.hpp"

namespace velmarix::local_service {

// Exactly 64 lowercase hexadecimal characters: the only names that reach
// the file system.
bool is_chunk_hash(std::string_view text);

class ReceivedBodies;

class ChunkFiles {
 public:
  // `bodies` outlives the object.
  ChunkFiles(std::filesystem::path root, const ReceivedBodies& bodies) : root_(std::move(root)), bodies_(bodies) {}

  bool has(std::string_view hash) const;
  // Where the chunk of `hash` is stored, for an answer that reads it from
  // disk. `hash` must be one (is_chunk_hash).
  std::filesystem::path path_of(std::string_view hash) const;
  // The stored body; none when the chunk is not stored.
  std::expected<std::optional<std::vector<std::byte>>, std::string> load(std::string_view hash) const;
  std::expected<void, std::string> save(std::string_view hash, std::span<const std::byte> body) const;
  // A body to be stored under `hash` as it arrives: placed only once checked.
  std::expected<IncomingFile, std::string> receive(std::string_view hash) const;

 private:
  std::filesystem::path root_;
  const ReceivedBodies& bodies_;
};

}  // namespace velmarix::local_service
