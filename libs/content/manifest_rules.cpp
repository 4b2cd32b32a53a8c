// The rules that make a Manifest a well-formed build of format 1. Both the
// reader and the writer run them, so nothing the publisher writes can be
// refused by a client, and nothing a client accepts breaks them.

#include <array>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "content/manifest.hpp"
#include "content/paths.hpp"
#include "base/unicode.hpp"

namespace velmarix::content {
namespace {

// The same limit is spelled out in the message of the mutable-file check.
constexpr std::size_t kMaxMutable = 256;
constexpr std::array<std::string_view, 4> kPlatforms = {"windows-x86_64", "linux-x86_64", "macos-x86_64",
                                                        "macos-arm64"};

std::unexpected<DepotError> fail(std::string text) { return std::unexpected(invalid_manifest_error(text)); }

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The text must be 36 characters, with dashes at 8, 13, 18 and 23 and lowercase hex everywhere
// else, so an upper-case UUID is refused.
bool is_id(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? s[i] != '-' : !is_lower_hex(s[i])) return false;
  }
  return true;
}

bool is_hash(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

// The check runs before the addition, so total stays unchanged on failure. For example, with total
// = max − 1, adding 2 returns false.
bool add_checked(std::uint64_t& total, std::uint64_t value) {
  if (value > std::numeric_limits<std::uint64_t>::max() - total) return false;
  total += value;
  return true;
}

Status check_chunks(const Manifest& m) {
  // The views point into m.chunks, which stays unchanged and alive for the whole call.
  std::unordered_set<std::string_view> seen;
  seen.reserve(m.chunks.size());
  std::uint64_t download = 0;
  for (const ChunkEntry& c : m.chunks) {
    if (!is_hash(c.hash)) return fail("a chunk hash is not 64 lowercase hex characters");
    // A size must be in 1..16 MiB.
    if (c.size == 0 || c.size > kMaxChunkSize) return fail("chunk " + c.hash + " has an invalid size");
    if (c.stored_size == 0) return fail("chunk " + c.hash + " has a zero stored_size");
    if (!seen.insert(c.hash).second) return fail("chunk " + c.hash + " is listed twice");
    if (!add_checked(download, c.stored_size)) return fail("download_size overflows");
  }
  if (download != m.download_size) return fail("download_size is not the sum of stored sizes");
  return {};
}

// Path rules run first, so the later messages can quote f.path.
Status check_files(const Manifest& m) {
  if (auto ok = check_manifest_paths(m.files); !ok) return ok;

  std::vector<bool> used(m.chunks.size(), false);
  std::uint64_t install = 0;
  const FileEntry* previous = nullptr;
  for (const FileEntry& f : m.files) {
    // Strict "<" makes equal neighbours count as unsorted, so duplicate paths are refused and the
    // binary search in find_file can rely on the order.
    if (previous && !(std::string_view(previous->path) < std::string_view(f.path))) {
      return fail("files are not sorted by path");
    }
    previous = &f;
    if (!is_hash(f.hash)) return fail("file `" + f.path + "` has an invalid hash");
    std::uint64_t length = 0;
    for (const Part& p : f.parts) {
      if (p.chunk >= m.chunks.size()) return fail("file `" + f.path + "` references a missing chunk");
      if (p.len == 0) return fail("file `" + f.path + "` has an empty part");
      std::uint64_t end = p.offset;
      if (!add_checked(end, p.len)) return fail("part range overflows");
      // With chunk size 16, offset 10 and len 6 end exactly at the end, but len 7 fails.
      if (end > m.chunks[p.chunk].size) return fail("file `" + f.path + "` reads past the end of a chunk");
      used[p.chunk] = true;
      if (!add_checked(length, p.len)) return fail("file size overflows");
    }
    // A file with no parts must have size 0.
    if (length != f.size) return fail("parts of `" + f.path + "` do not add up to its size");
    if (!add_checked(install, f.size)) return fail("install_size overflows");
  }
  if (install != m.install_size) return fail("install_size is not the sum of file sizes");
  // Every listed chunk must be read by at least one part, so none is downloaded for nothing.
  for (bool u : used) {
    if (!u) return fail("a chunk is not referenced by any file");
  }
  return {};
}

Status check_launch(const Manifest& m, const std::unordered_set<std::string_view>& files) {
  if (!files.contains(m.launch.exe)) return fail("launch.exe is not one of the files");
  if (m.launch.cwd != default_cwd()) {
    if (auto ok = check_relative_path(m.launch.cwd); !ok) return ok;
    // The trailing "/" keeps cwd "bin" from matching a file such as "binary.dat".
    const std::string prefix = m.launch.cwd + "/";
    bool contains = false;
    for (const FileEntry& f : m.files) {
      if (f.path.starts_with(prefix)) {
        contains = true;
        break;
      }
    }
    if (!contains) return fail("launch.cwd does not contain any file of the build");
  }
  for (const std::string& arg : m.launch.args) {
    if (arg.find('\0') != std::string::npos) return fail("a launch argument contains a NUL byte");
  }
  return {};
}

}  // namespace

// The checks run in a fixed order and the first failure is returned. Fixed fields come first, then
// chunks, files, launch, the platform-specific rules, symlinks and mutable files.
Status validate_manifest(const Manifest& m) {
  if (m.format != 1) return fail("unsupported format " + std::to_string(m.format));
  if (!is_id(m.game_id)) return fail("game_id is not a UUID");
  if (!is_id(m.build_id)) return fail("build_id is not a UUID");
  bool known_platform = false;
  for (auto p : kPlatforms) known_platform = known_platform || m.platform == p;
  if (!known_platform) return fail("unknown platform `" + m.platform + "`");
  // The version length is counted in Unicode scalar values, not bytes.
  std::size_t version_len = base::scalar_count(m.version);
  if (version_len < 1 || version_len > 64) return fail("version must have 1 to 64 characters");
  if (m.created_at.empty()) return fail("created_at is empty");
  if (m.chunking.algo != "fastcdc-v2020") return fail("unknown chunking algo `" + m.chunking.algo + "`");
  if (m.hash != "blake3") return fail("unknown hash `" + m.hash + "`");
  if (m.compression != "zstd") return fail("unknown compression `" + m.compression + "`");

  if (auto ok = check_chunks(m); !ok) return ok;
  if (auto ok = check_files(m); !ok) return ok;

  // This is built after check_files, so the set holds paths that are already checked and free of
  // duplicates.
  std::unordered_set<std::string_view> files;
  files.reserve(m.files.size());
  for (const FileEntry& f : m.files) files.insert(f.path);
  if (auto ok = check_launch(m, files); !ok) return ok;

  if (m.platform == "windows-x86_64") {
    // The suffix is compared after lower-casing, so "GAME.EXE" is accepted.
    std::string exe = base::to_lower(m.launch.exe);
    if (exe.size() < 4 || !exe.ends_with(".exe")) return fail("launch.exe must end with .exe on Windows");
    if (!m.symlinks.empty()) return fail("symlinks are not allowed in a Windows build");
  }
  // Only link paths are checked here. Targets are left as written.
  for (const Symlink& s : m.symlinks) {
    if (auto ok = check_relative_path(s.path); !ok) return ok;
  }

  if (m.mutable_files.size() > kMaxMutable) return fail("more than 256 mutable files");
  std::unordered_set<std::string_view> seen_mutable;
  seen_mutable.reserve(m.mutable_files.size());
  for (const std::string& path : m.mutable_files) {
    if (!files.contains(path)) return fail("mutable file `" + path + "` is not one of the files");
    // The file the game starts from may never be listed as one the game changes.
    if (path == m.launch.exe) return fail("launch.exe cannot be mutable");
    if (!seen_mutable.insert(path).second) return fail("mutable file `" + path + "` is listed twice");
  }
  return {};
}

}  // namespace velmarix::content
