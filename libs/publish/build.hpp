#pragma once
// The build folder scan: turns a folder on the publisher's disk into a
// validated manifest and the record from which the chunk push re-reads every
// chunk. Files are cut into content-defined chunks, hashed with BLAKE3 and
// measured compressed; equal chunks are kept once per build.
//
// Every function is reentrant. build_manifest starts its own worker threads
// and joins them before it returns; its progress callback runs on one of them.
// The records are plain owned data.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "content/error.hpp"
#include "content/manifest.hpp"

namespace velmarix::publish {

// What the caller asks for.
struct BuildInput {
  std::string game_id;
  std::string platform;
  std::string version;
  std::vector<std::string> args;
  // The manifest's "mutable" list; '\' is turned into '/'.
  std::vector<std::string> mutable_files;
  // A new version-7 UUID when absent.
  std::optional<std::string> build_id;
  // Relative to the folder; when absent, the only .exe at the folder's root.
  std::optional<std::string> exe;
  // "." when absent.
  std::optional<std::string> cwd;
};

// One regular file met by the walk.
struct FoundFile {
  std::string path;                 // build path, '/' separators
  std::filesystem::path full_path;  // as the walk produced it
  std::uint64_t size = 0;           // from the listing; progress only
  bool executable = false;          // from the listing: the manifest's mode "exec"
};

// One file cut into chunks. `size` is what was actually read, which may differ
// from the listing when the file changed meanwhile.
struct ChunkedFile {
  std::string hash;
  std::vector<content::ChunkEntry> chunks;
  std::uint64_t size = 0;
};

// Where the build's one copy of a chunk lies: a file of the manifest (by
// index) and the byte offset in it.
struct ChunkOrigin {
  std::uint64_t file = 0;
  std::uint64_t offset = 0;
  bool operator==(const ChunkOrigin&) const = default;
};

struct ScannedBuild {
  content::Manifest manifest;
  std::string manifest_json;                 // exactly the text to declare
  std::filesystem::path root;                // as the caller gave it
  std::vector<std::filesystem::path> files;  // full path of manifest.files[i]
  std::vector<ChunkOrigin> origins;          // origin of manifest.chunks[i]
};

using BuildProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Scans `root` into a manifest. `progress` (may be empty) is called from a
// thread of the scan, never concurrently with itself; `cancel` (may be null)
// is read by the workers and may be set from any thread.
content::Result<ScannedBuild> build_manifest(const std::filesystem::path& root, const BuildInput& input,
                                             const BuildProgress& progress, const std::atomic<bool>* cancel);

// Cuts one file into chunks with the build chunking parameters, adding every
// chunk's length to `bytes_read` as it goes. Refuses anything but a regular
// file without reading from it.
content::Result<ChunkedFile> chunk_file(const std::filesystem::path& path, std::atomic<std::uint64_t>& bytes_read,
                                        const std::atomic<bool>* cancel);

// The paths, in list order, without '/' whose full Unicode lower-case form
// ends in ".exe".
std::vector<std::string> find_root_exes(const std::vector<content::FileEntry>& files);

std::string to_slash_path(std::string_view text);

// Io sources of the scan that carry a text of their own instead of an OS error.
enum class ScanIoError {
  NotAFolder = 1,       // "not a folder"; compares equal to errc::no_such_file_or_directory
  NotARegularFile = 2,  // "not a regular file"
};
std::error_code make_error_code(ScanIoError e);
// "chunking failed: " followed by the text of the read error.
std::error_code chunking_failed(std::error_code read_error);

}  // namespace velmarix::publish

template <>
struct std::is_error_code_enum<velmarix::publish::ScanIoError> : std::true_type {};
