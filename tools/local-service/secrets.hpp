#pragma once
// The service's secrets and the digests made with them: the per-data-folder
// secret that signs storage addresses, the manifest signing key, and SHA-256
// for the tokens kept in the database. Nothing here ever writes a secret to a
// log or an answer.
//
// ManifestSigner is immutable after loading and may sign from any thread;
// the free functions are pure.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/manifest.hpp"

namespace velmarix::local_service {

// Reads a small file whole; none when it does not exist.
std::expected<std::optional<std::string>, std::string> read_small_file(const std::filesystem::path& path,
                                                                       std::uint64_t limit = 1 << 20);

// Writes a file readable by its owner only, atomically.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view bytes);

// The data folder's secret (32 random bytes kept in "secret"), made at the
// first start.
std::expected<std::string, std::string> load_or_create_secret(const std::filesystem::path& data_dir);

std::string sha256_hex(std::string_view text);
std::string hmac_sha256_hex(std::string_view key, std::string_view message);
bool constant_time_equal(std::string_view a, std::string_view b);

// The base64 seed of the development key "local-1", the default of the
// service's signing-key setting.
std::string_view development_signing_seed();

class ManifestSigner {
 public:
  // From the base64 text of a 32-byte Ed25519 seed (surrounding white space
  // ignored).
  static std::expected<ManifestSigner, std::string> from_seed_text(std::string_view text, std::string key_id);
  // From --signing-key-file, else the development key.
  static std::expected<ManifestSigner, std::string> load(const std::optional<std::filesystem::path>& file,
                                                         std::string key_id);

  const std::string& key_id() const { return key_id_; }
  // The public key in standard base64, as the service announces it.
  const std::string& public_key() const { return public_key_; }
  // An envelope of exactly `manifest`.
  content::Envelope sign(std::string manifest) const;

 private:
  struct Key;
  std::shared_ptr<const Key> key_;
  std::string key_id_;
  std::string public_key_;
};

}  // namespace velmarix::local_service
