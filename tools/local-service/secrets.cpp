/*
 * Keeps the service's secret material and the digests made with it. It reads and atomically writes
 * small owner-only files, loads or creates the data folder's 32-byte secret, and computes SHA-256
 * and HMAC-SHA-256 as hex. It also compares strings with CRYPTO_memcmp and turns a base64 Ed25519
 * seed into a ManifestSigner. ManifestSigner::load picks a seed file or the built-in development
 * seed, from_seed_text turns it into an OpenSSL key and a base64 public key, and sign makes
 * envelopes with that key. Failures inside hashing and signing abort the process instead of
 * returning an error, so those functions always return a value.
 */
#include "local-service/secrets.hpp"

#include "content/write_file_atomic.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"

namespace velmarix::local_service {
namespace {

// Lets sign hold its digest context in a unique_ptr, so the context is freed on each of its return
// paths.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Each character is cast to unsigned char before std::isspace, because passing a negative char
// value to it is undefined.
std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// The deleter is the key's own: a type of this file's anonymous namespace
// cannot be a member's type of ManifestSigner::Key, which every file that
// names ManifestSigner shares.
struct ManifestSigner::Key {
  struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  // Owned through the Key that ManifestSigner keeps in a shared_ptr to const, so copies of a
  // signer share one OpenSSL key and never free it twice.
  std::unique_ptr<EVP_PKEY, Free> pkey;
};

// There are three outcomes: an error when reading fails, an empty optional when the file does not
// exist, or the whole text. The limit is checked after the read, so with load's 4096, a 5000-byte
// key file is read and then refused.
std::expected<std::optional<std::string>, std::string> read_small_file(const std::filesystem::path& path,
                                                                       std::uint64_t limit) {
  auto text = platform::read_small_file(path);
  if (!text) return std::unexpected("cannot read " + path.string() + ": " + text.error().message());
  if (*text && (*text)->size() > limit) return std::unexpected(path.string() + " is larger than expected");
  return *text;
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // Owner-only from the moment the temporary file exists: the secret is never
  // readable by others, not even for an instant.
  auto written = content::write_file_atomic(path, bytes, content::FileAccess::OwnerOnly);
  // Only the message of the error code is kept, matching the string errors of the other functions
  // here.
  if (!written) return std::unexpected(written.error().message());
  return {};
}

// An existing file must hold strict base64 of exactly 32 bytes once trimmed; anything else is an
// error, so a damaged secret is never silently replaced with a new one. A new secret is returned
// only after its file has been written.
std::expected<std::string, std::string> load_or_create_secret(const std::filesystem::path& data_dir) {
  const auto path = data_dir / "secret";
  auto existing = read_small_file(path);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) {
    auto bytes = base::decode_base64_strict(trim(**existing));
    if (!bytes || bytes->size() != 32) return std::unexpected(path.string() + " does not hold a secret");
    return std::string(bytes->begin(), bytes->end());
  }
  std::array<std::byte, 32> raw;
  platform::random_bytes(raw);
  // The same 32 bytes are viewed as uint8_t for the base64 encoder; the file holds base64 text
  // while the caller gets the raw bytes, which may include zero bytes.
  std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
  auto written = write_private_file(path, base::encode_base64(view));
  if (!written) return std::unexpected(written.error());
  return std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
}

// Hashes the whole text in one EVP_Digest call and returns the hex of the 32-byte digest; an
// OpenSSL failure aborts.
std::string sha256_hex(std::string_view text) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1) std::abort();
  return base::to_hex(digest);
}

// The key length is narrowed to int for HMAC. A null result from HMAC means failure and aborts, so
// the caller always gets the hex of a 32-byte tag.
std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(), &len)) {
    std::abort();
  }
  return base::to_hex(digest);
}

// Strings of different sizes return false at once; for equal sizes, CRYPTO_memcmp looks at every
// byte wherever the first difference lies.
bool constant_time_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view development_signing_seed() {
  // The private half of "local-1". It signs nothing a production client
  // accepts: only development builds trust this key.
  return "zal06my/fgvjxZJiOliksxk4bhvhm9Kkm2FLnsc4Yps=";
}

// Strict base64 after trimming must give exactly 32 bytes, which OpenSSL takes as a raw Ed25519
// private key. The raw 32-byte public key is then derived and stored as base64, so public_key
// never needs the OpenSSL key again.
std::expected<ManifestSigner, std::string> ManifestSigner::from_seed_text(std::string_view text, std::string key_id) {
  auto seed = base::decode_base64_strict(trim(text));
  if (!seed || seed->size() != 32) return std::unexpected("the signing key is not the base64 text of a 32-byte seed");
  auto key = std::make_shared<Key>();
  key->pkey.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed->data(), seed->size()));
  if (!key->pkey) return std::unexpected("the signing key is not a valid Ed25519 seed");
  std::array<std::uint8_t, 32> pub{};
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key->pkey.get(), pub.data(), &len) != 1) {
    return std::unexpected("cannot derive the public key of the signing key");
  }
  ManifestSigner signer;
  signer.key_ = std::move(key);
  signer.key_id_ = std::move(key_id);
  signer.public_key_ = base::encode_base64(pub);
  return signer;
}

// Without a file the development seed is used. A file that is given but missing is an error rather
// than a fall back to that seed, and any seed error is prefixed with the file's path.
std::expected<ManifestSigner, std::string> ManifestSigner::load(const std::optional<std::filesystem::path>& file,
                                                                std::string key_id) {
  if (!file) return from_seed_text(development_signing_seed(), std::move(key_id));
  auto text = read_small_file(*file, 4096);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected("the signing key file " + file->string() + " does not exist");
  auto signer = from_seed_text(**text, std::move(key_id));
  if (!signer) return std::unexpected(file->string() + ": " + signer.error());
  return signer;
}

// Ed25519 is signed in one shot with EVP_DigestSign and a null digest, giving a 64-byte signature.
// The envelope holds the exact manifest string, the base64 signature and the key id; an OpenSSL
// failure aborts.
content::Envelope ManifestSigner::sign(std::string manifest) const {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::array<std::uint8_t, 64> sig{};
  std::size_t len = sig.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, reinterpret_cast<const unsigned char*>(manifest.data()),
                     manifest.size()) != 1) {
    std::abort();
  }
  return content::Envelope{std::move(manifest), base::encode_base64(sig), key_id_};
}

}  // namespace velmarix::local_service
