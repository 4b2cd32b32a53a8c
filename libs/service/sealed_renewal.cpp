/*
 * Keeps a renewal of the tokens in a file, sealed with AES-256-GCM under the session's renewal
 * key, and opens it again only for the tokens it replaces. seal_renewal writes the tokens as JSON,
 * seals them with the store entry, the session's name and a digest of the spent refresh token as
 * additional data, and writes the file atomically and owner-only with those two names in the
 * clear. unseal_renewal checks the clear fields against the held tokens, opens the seal with the
 * same bound text, and takes the result only if it is of the same session. Keys and opened text
 * live in Wiped buffers, cleansed when they go.
 */
#include "service/sealed_renewal.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "base/base64.hpp"
#include "base/blake3.hpp"
#include "base/json.hpp"
#include "content/write_file_atomic.hpp"
#include "platform/file.hpp"
#include "platform/random.hpp"
#include "service/store_turn.hpp"

namespace velmarix::service {
namespace {

// Sizes of the AES-256 key, the GCM nonce and the GCM tag; a sealed body is nonce, ciphertext and
// tag, in that order.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// Tokens fit the vault's 2560 bytes; sealed and in base64 they stay far
// below this.
constexpr std::uint64_t kFileLimit = 16 * 1024;

// The file's JSON; `sealed` is the base64 of nonce, ciphertext and tag, and `spent` a digest,
// never the token itself.
struct SealedFile {
  std::string session;
  std::string spent;
  std::string sealed;

  static constexpr auto json_record() {
    return base::json::record("SealedRenewal", base::json::field("session", &SealedFile::session),
                              base::json::field("spent", &SealedFile::spent),
                              base::json::field("sealed", &SealedFile::sealed));
  }
};

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Of the spent refresh token, with a prefix of its own so that it never
// equals another digest made of the same token.
std::string spent_digest(std::string_view refresh_token) {
  return base::blake3_hex("sealed-renewal:" + std::string(refresh_token));
}

// What the seal binds besides the tokens: a file moved to another entry, or
// left from another session or renewal, does not open.
std::string bound_text(std::string_view entry, const SealedFile& file) {
  return std::string(entry) + "\n" + file.session + "\n" + file.spent;
}

// Bytes wiped before their memory is given back: a key, or the tokens' text.
template <typename Bytes>
struct Wiped {
  Bytes bytes;
  explicit Wiped(Bytes b) : bytes(std::move(b)) {}
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  // With copying deleted, no move is declared either, so a Wiped cannot be copied or moved and
  // key_bytes hands one out through a unique_ptr.
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
};

using Key = Wiped<std::vector<std::uint8_t>>;

// None without a key, with a key that is not strict base64, or with one that does not decode to 32
// bytes; the bytes are wrapped before the size check, so a wrong-size key is cleansed too.
std::unique_ptr<Key> key_bytes(const std::optional<std::string>& key) {
  if (!key) return nullptr;
  auto bytes = base::decode_base64_strict(*key);
  if (!bytes) return nullptr;
  auto wiped = std::make_unique<Key>(std::move(*bytes));
  if (wiped->bytes.size() != kKeyBytes) return nullptr;
  return wiped;
}

std::optional<std::string> seal(const std::vector<std::uint8_t>& key, std::string_view bound, std::string_view text) {
  // GCM's ciphertext is as long as the text: 100 bytes of text make a 128-byte buffer.
  std::vector<std::uint8_t> out(kNonceBytes + text.size() + kTagBytes);
  platform::random_bytes(std::as_writable_bytes(std::span(out.data(), kNonceBytes)));
  Cipher ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  // The first update, with no output, feeds the bound text as additional data and must come before
  // the text; the tag is written right after the ciphertext.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(bound.data()),
                        static_cast<int>(bound.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kNonceBytes, &length,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceBytes + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          out.data() + kNonceBytes + text.size()) != 1) {
    return std::nullopt;
  }
  return base::encode_base64(out);
}

// The opened text in `text`, which the caller wipes; false when the seal does
// not open.
bool open(const std::vector<std::uint8_t>& key, std::string_view bound, std::string_view sealed, std::string& text) {
  auto bytes = base::decode_base64_strict(sealed);
  // Fewer than 28 bytes cannot hold a nonce and a tag.
  if (!bytes || bytes->size() < kNonceBytes + kTagBytes) return false;
  const std::size_t text_size = bytes->size() - kNonceBytes - kTagBytes;
  // Sized ahead so decryption writes in place; after a failed open it may hold partial text, which
  // the caller's Wiped buffer cleanses.
  text.assign(text_size, '\0');
  Cipher ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  // The tag is set before the final step, which fails when the key, the bound text or any sealed
  // byte differs from the sealing.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes->data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(bound.data()),
                        static_cast<int>(bound.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(text.data()), &length, bytes->data() + kNonceBytes,
                        static_cast<int>(text_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                          bytes->data() + kNonceBytes + text_size) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(text.data()) + length, &length) != 1) {
    return false;
  }
  return true;
}

}  // namespace

std::string new_renewal_key() {
  Wiped<std::array<std::uint8_t, kKeyBytes>> key({});
  platform::random_bytes(std::as_writable_bytes(std::span(key.bytes)));
  return base::encode_base64(key.bytes);
}

content::Status seal_renewal(const std::filesystem::path& path, std::string_view entry, const StoredTokens& renewal,
                             std::string_view spent) {
  auto key = key_bytes(renewal.renewal_key);
  // Nothing is written without a key.
  if (!key) return std::unexpected(content::DepotError::Other{"the renewal has no key to be kept under"});
  SealedFile file{session_name(renewal), spent_digest(spent), {}};
  const Wiped<std::string> text(base::json::write(renewal));
  auto sealed = seal(key->bytes, bound_text(entry, file), text.bytes);
  if (!sealed) return std::unexpected(content::DepotError::Other{"cannot seal the renewal of the sign-in"});
  file.sealed = std::move(*sealed);
  return content::write_file_atomic(path, base::json::write(file), content::FileAccess::OwnerOnly);
}

std::optional<StoredTokens> unseal_renewal(const std::filesystem::path& path, std::string_view entry,
                                           const StoredTokens& held) {
  auto key = key_bytes(held.renewal_key);
  if (!key) return std::nullopt;
  auto text = platform::read_small_file(path, kFileLimit);
  if (!text || !*text) return std::nullopt;
  auto file = base::json::read<SealedFile>(**text);
  // The clear fields turn away a file for other tokens before decryption; a file whose fields were
  // edited to match still fails at open, as the seal binds them.
  if (!file || file->session != session_name(held) || file->spent != spent_digest(held.refresh_token)) {
    return std::nullopt;
  }
  Wiped<std::string> opened(std::string{});
  if (!open(key->bytes, bound_text(entry, *file), file->sealed, opened.bytes)) return std::nullopt;
  auto renewal = base::json::read<StoredTokens>(opened.bytes);
  // The opened tokens must be of the held tokens' session, checked after the seal has opened.
  if (!renewal || !same_session(*renewal, held)) return std::nullopt;
  return std::move(*renewal);
}

}  // namespace velmarix::service
