/*
 * Looks up entries in a manifest and derives its id; find_file needs files sorted by path, while
 * mutable_files is scanned in any order.
 */
#include "depot/manifest.hpp"

#include <algorithm>

#include "depot/blake3.hpp"

namespace velmarix::depot {

Result<Manifest> parse_manifest(std::string_view) {
  return std::unexpected(invalid_manifest_error("reader not built yet"));
}

Result<std::string> manifest_to_json(const Manifest&) {
  return std::unexpected(invalid_manifest_error("writer not built yet"));
}

Status validate_manifest(const Manifest&) { return std::unexpected(invalid_manifest_error("rules not built yet")); }

// Hashes the bytes exactly as given, so re-spaced JSON with the same content gets another id.
std::string compute_manifest_id(std::string_view bytes) { return blake3_hex(bytes); }

// Returns a pointer into manifest.files, or nullptr when no entry has exactly this path.
const FileEntry* find_file(const Manifest& manifest, std::string_view path) {
  // std::string_view compares as unsigned bytes (char_traits<char>::compare
  // is memcmp-like), which is the order the files are sorted in.
  auto it = std::lower_bound(manifest.files.begin(), manifest.files.end(), path,
                             [](const FileEntry& f, std::string_view p) { return std::string_view(f.path) < p; });
  // lower_bound may land on a later path, hence the equality test.
  if (it == manifest.files.end() || it->path != path) return nullptr;
  return &*it;
}

bool is_mutable(const Manifest& manifest, std::string_view path) {
  return std::find(manifest.mutable_files.begin(), manifest.mutable_files.end(), path) != manifest.mutable_files.end();
}

std::string_view default_cwd() { return "."; }

}  // namespace velmarix::depot
