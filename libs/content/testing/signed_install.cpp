/*
 * Test helpers for installed folders: they re-sign a build's manifest text with the local key,
 * build the one-entry trusted key list that accepts it, and alter a file's bytes without changing
 * its size or modification time.
 */
#include "content/testing/signed_install.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "content/testing/signing.hpp"

namespace velmarix::content::testing {

VerifiedManifest signed_locally(VerifiedManifest build) {
  build.envelope = sign_with_local_key(build.envelope.manifest);
  return build;
}

std::vector<TrustedKey> local_trusted_keys() {
  // The key list is parsed from one "id:public key" entry.
  auto keys = trusted_keys_from(std::string(kLocalKeyId) + ":" + std::string(kLocalPublicKey));
  if (!keys) throw std::runtime_error("local key: " + keys.error().message());
  return *keys;
}

void change_content_keeping_mtime(const std::filesystem::path& file) {
  // Read before rewriting, since the write below moves the time forward.
  const auto mtime = std::filesystem::last_write_time(file);
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (bytes.empty()) throw std::runtime_error("cannot change an empty file: " + file.string());
  // XOR with a nonzero constant always changes the byte; in a 5-byte file, index 2 is flipped.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::last_write_time(file, mtime);
}

}  // namespace velmarix::content::testing
