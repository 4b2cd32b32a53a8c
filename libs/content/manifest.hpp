#pragma once
// The manifest of a build (format 1) and its signed envelope.
//
// A Manifest describes one build of one game: its files cut into chunks, the
// chunks with their hashes and stored sizes, how the game starts, which files
// the game may change and which links the build holds. Its compact JSON text
// (manifest_to_json) is what the service signs and what the manifest id names,
// so the writer's exact bytes are a contract with the service.
//
// Every record here is plain owned data. A Manifest is read-only once built and
// may be read from several threads at once; every function below is a pure
// function of its arguments and may run on any thread.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ed25519.hpp"
#include "content/error.hpp"
#include "base/json.hpp"

namespace velmarix::content {

// How the build's files were cut into chunks.
struct Chunking {
  std::string algo;  // "fastcdc-v2020"
  std::uint32_t min = 0;
  std::uint32_t avg = 0;
  std::uint32_t max = 0;

  static constexpr auto json_record() {
    return base::json::record("Chunking", base::json::field("algo", &Chunking::algo),
                              base::json::field("min", &Chunking::min), base::json::field("avg", &Chunking::avg),
                              base::json::field("max", &Chunking::max));
  }

  bool operator==(const Chunking&) const = default;
};

// How the game is started. `cwd` "." is the build root.
struct Launch {
  std::string exe;
  std::vector<std::string> args;
  std::string cwd = ".";

  static constexpr auto json_record() {
    return base::json::record("Launch", base::json::field("exe", &Launch::exe),
                              base::json::field("args", &Launch::args, base::json::defaulted),
                              base::json::field("cwd", &Launch::cwd, base::json::defaulted));
  }

  bool operator==(const Launch&) const = default;
};

// One chunk of a build; its position in Manifest::chunks is its index.
struct ChunkEntry {
  std::string hash;  // BLAKE3 of the uncompressed content, 64 lowercase hex
  std::uint64_t size = 0;
  std::uint64_t stored_size = 0;

  static constexpr auto json_record() {
    return base::json::record("ChunkEntry", base::json::field("hash", &ChunkEntry::hash),
                              base::json::field("size", &ChunkEntry::size),
                              base::json::field("stored_size", &ChunkEntry::stored_size));
  }

  bool operator==(const ChunkEntry&) const = default;
};

// One piece of a file: bytes [offset, offset + len) of chunk `chunk`.
struct Part {
  std::uint32_t chunk = 0;
  std::uint64_t offset = 0;
  std::uint64_t len = 0;

  static constexpr auto json_record() {
    return base::json::record("Part", base::json::field("chunk", &Part::chunk),
                              base::json::field("offset", &Part::offset), base::json::field("len", &Part::len));
  }

  bool operator==(const Part&) const = default;
};

// Written as "file" and "exec".
enum class FileMode : std::uint8_t { File, Exec };
constexpr auto json_enum(FileMode) {
  return base::json::enumeration<FileMode>("FileMode", {{FileMode::File, "file"}, {FileMode::Exec, "exec"}});
}

// One file of a build; its content is the concatenation of its parts.
struct FileEntry {
  std::string path;
  std::uint64_t size = 0;
  std::string hash;
  FileMode mode = FileMode::File;
  std::vector<Part> parts;

  static constexpr auto json_record() {
    return base::json::record("FileEntry", base::json::field("path", &FileEntry::path),
                              base::json::field("size", &FileEntry::size), base::json::field("hash", &FileEntry::hash),
                              base::json::field("mode", &FileEntry::mode, base::json::defaulted),
                              base::json::field("parts", &FileEntry::parts));
  }

  bool operator==(const FileEntry&) const = default;
};

// One link of a build; the target is kept as written.
struct Symlink {
  std::string path;
  std::string target;

  static constexpr auto json_record() {
    return base::json::record("Symlink", base::json::field("path", &Symlink::path),
                              base::json::field("target", &Symlink::target));
  }

  bool operator==(const Symlink&) const = default;
};

struct Manifest {
  std::uint32_t format = 0;
  std::string game_id;
  std::string build_id;
  std::string platform;
  std::string version;
  std::string created_at;
  Chunking chunking;
  std::string hash;
  std::string compression;
  Launch launch;
  std::uint64_t install_size = 0;
  std::uint64_t download_size = 0;
  std::vector<ChunkEntry> chunks;
  std::vector<FileEntry> files;  // sorted by path, byte order
  std::vector<Symlink> symlinks;
  // The JSON key "mutable": paths of files the game may change after install.
  // (`mutable` itself is a C++ keyword.)
  std::vector<std::string> mutable_files;

  static constexpr auto json_record() {
    return base::json::record(
        "Manifest", base::json::field("format", &Manifest::format), base::json::field("game_id", &Manifest::game_id),
        base::json::field("build_id", &Manifest::build_id), base::json::field("platform", &Manifest::platform),
        base::json::field("version", &Manifest::version), base::json::field("created_at", &Manifest::created_at),
        base::json::field("chunking", &Manifest::chunking), base::json::field("hash", &Manifest::hash),
        base::json::field("compression", &Manifest::compression), base::json::field("launch", &Manifest::launch),
        base::json::field("install_size", &Manifest::install_size),
        base::json::field("download_size", &Manifest::download_size), base::json::field("chunks", &Manifest::chunks),
        base::json::field("files", &Manifest::files),
        base::json::field("symlinks", &Manifest::symlinks, base::json::defaulted),
        base::json::field("mutable", &Manifest::mutable_files, base::json::defaulted));
  }

  bool operator==(const Manifest&) const = default;
};

// Largest manifest text the reader accepts and the writer produces.
inline constexpr std::size_t kMaxManifestBytes = 8 * 1024 * 1024;
// Largest chunk content a manifest may name.
inline constexpr std::uint64_t kMaxChunkSize = 16 * 1024 * 1024;

// Reads and validates a manifest text. Failures are InvalidManifest, or the
// InvalidPath of the build path rules.
Result<Manifest> parse_manifest(std::string_view bytes);

// Validates, then writes the compact JSON text that is signed and hashed.
Result<std::string> manifest_to_json(const Manifest& manifest);

// Applies every rule of format 1 in order; the first failure is returned.
Status validate_manifest(const Manifest& manifest);

// BLAKE3 of the exact bytes, 64 lowercase hex characters.
std::string compute_manifest_id(std::string_view bytes);

// Binary search by path, byte for byte; nullptr when absent. The pointer lives
// as long as the manifest is not changed.
const FileEntry* find_file(const Manifest& manifest, std::string_view path);

bool is_mutable(const Manifest& manifest, std::string_view path);

// The value of a missing launch "cwd".
std::string_view default_cwd();

// ---------------------------------------------------------------------------
// Signed envelope and trusted keys. Every error raised here is Signature,
// except those of the manifest reader, which pass through unchanged.

// The manifest text exactly as signed, its Ed25519 signature in standard
// base64 and the id of the signing key. In JSON the manifest text is one
// string value, never a nested object, so that its bytes survive unchanged:
// json::write gives {"manifest":"...","signature":"...","key_id":"..."}.
struct Envelope {
  std::string manifest;
  std::string signature;
  std::string key_id;

  static constexpr auto json_record() {
    return base::json::record("Envelope", base::json::field("manifest", &Envelope::manifest),
                              base::json::field("signature", &Envelope::signature),
                              base::json::field("key_id", &Envelope::key_id));
  }

  bool operator==(const Envelope&) const = default;
};

// A manifest signing key that the client accepts.
struct TrustedKey {
  std::string key_id;
  std::array<std::uint8_t, 32> public_key{};
  // The decoded point, shared so that copies stay cheap; immutable.
  std::shared_ptr<const base::Ed25519PublicKey> decoded;

  bool operator==(const TrustedKey& o) const { return key_id == o.key_id && public_key == o.public_key; }
};

// A manifest that passed validation and the signature check.
struct VerifiedManifest {
  Manifest manifest;
  Envelope envelope;        // exactly as received
  std::string manifest_id;  // BLAKE3 of envelope.manifest

  bool operator==(const VerifiedManifest&) const = default;
};

// (key id, key text) of one entry of a key list.
using KeyEntry = std::pair<std::string, std::string>;

// Parses "id:base64,id:base64"; malformed pieces are skipped.
std::vector<KeyEntry> split_key_list(std::string_view list);

// The built-in key list's entries, not decoded, in list order. Never fails.
std::vector<KeyEntry> trusted_key_entries();

// The built-in keys, decoded afresh at every call.
Result<std::vector<TrustedKey>> trusted_keys();

// What trusted_keys does, over the given list text.
Result<std::vector<TrustedKey>> trusted_keys_from(std::string_view list);

Result<TrustedKey> decode_public_key(std::string_view key_id, std::string_view key_text);

// Checks the signature, then parses and validates the manifest text.
Result<VerifiedManifest> verify_envelope(const Envelope& envelope, std::span<const TrustedKey> keys);
// The same, keeping the given envelope instead of a copy of its (possibly
// many megabytes of) manifest text; on failure the envelope is left as it was.
Result<VerifiedManifest> verify_envelope(Envelope&& envelope, std::span<const TrustedKey> keys);

// verify_envelope, then requires the manifest to be of this game and build.
Result<VerifiedManifest> verify_manifest_for(const Envelope& envelope, std::span<const TrustedKey> keys,
                                             std::string_view game_id, std::string_view build_id);

}  // namespace velmarix::content
