#include "content/manifest.hpp"

#include <algorithm>

#include "base/blake3.hpp"
#include "base/unicode.hpp"

namespace velmarix::content {
namespace {

// The texts a manifest holds that its rules do not already confine to ASCII
// or to checked paths; each must be UTF-8 so that the written text says
// exactly what the Manifest holds.
const std::string* first_text_not_utf8(const Manifest& m) {
  auto bad = [](const std::string& s) { return !base::is_valid_utf8(s); };
  for (const std::string* s : {&m.game_id, &m.build_id, &m.platform, &m.version, &m.created_at, &m.chunking.algo,
                               &m.hash, &m.compression, &m.launch.exe, &m.launch.cwd}) {
    if (bad(*s)) return s;
  }
  for (const auto& s : m.launch.args) {
    if (bad(s)) return &s;
  }
  for (const auto& c : m.chunks) {
    if (bad(c.hash)) return &c.hash;
  }
  for (const auto& f : m.files) {
    if (bad(f.path)) return &f.path;
    if (bad(f.hash)) return &f.hash;
  }
  for (const auto& l : m.symlinks) {
    if (bad(l.path)) return &l.path;
    if (bad(l.target)) return &l.target;
  }
  for (const auto& s : m.mutable_files) {
    if (bad(s)) return &s;
  }
  return nullptr;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view bytes) {
  // The size goes first: an oversized text is refused before any byte of it
  // is decoded.
  if (bytes.size() > kMaxManifestBytes) return std::unexpected(invalid_manifest_error("larger than 8 MiB"));
  if (bytes.starts_with("\xef\xbb\xbf")) {
    return std::unexpected(invalid_manifest_error("starts with a byte order mark"));
  }
  if (!base::is_valid_utf8(bytes)) return std::unexpected(invalid_manifest_error("not valid UTF-8"));
  auto manifest = base::json::read<Manifest>(bytes);
  if (!manifest) {
    return std::unexpected(invalid_manifest_error("JSON does not match format 1: " + manifest.error().text()));
  }
  if (auto ok = validate_manifest(*manifest); !ok) return std::unexpected(std::move(ok.error()));
  return std::move(*manifest);
}

Result<std::string> manifest_to_json(const Manifest& manifest) {
  if (auto ok = validate_manifest(manifest); !ok) return std::unexpected(std::move(ok.error()));
  if (first_text_not_utf8(manifest)) {
    return std::unexpected(invalid_manifest_error("cannot serialize: a text is not valid UTF-8"));
  }
  std::string text = base::json::write(manifest);
  if (text.size() > kMaxManifestBytes) {
    return std::unexpected(invalid_manifest_error("larger than 8 MiB: the build has too many files or chunks"));
  }
  return text;
}

std::string compute_manifest_id(std::string_view bytes) { return base::blake3_hex(bytes); }

const FileEntry* find_file(const Manifest& manifest, std::string_view path) {
  // std::string_view compares as unsigned bytes, the order the files are
  // sorted in.
  auto it = std::lower_bound(manifest.files.begin(), manifest.files.end(), path,
                             [](const FileEntry& f, std::string_view p) { return std::string_view(f.path) < p; });
  if (it == manifest.files.end() || it->path != path) return nullptr;
  return &*it;
}

bool is_mutable(const Manifest& manifest, std::string_view path) {
  return std::find(manifest.mutable_files.begin(), manifest.mutable_files.end(), path) != manifest.mutable_files.end();
}

std::string_view default_cwd() { return "."; }

}  // namespace velmarix::content
