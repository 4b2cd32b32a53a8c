/*
 * Ed25519 signing through OpenSSL for tests. Each call turns the 32-byte seed into an OpenSSL
 * private key, which either signs a message or yields its public key, and the result comes back as
 * base64. The envelope helpers pair a signature with the exact text it signs and a key id. Any
 * OpenSSL failure aborts the process.
 */
#include "content/testing/signing.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/base64.hpp"

namespace velmarix::content::testing {
namespace {

// Deleters so that unique_ptr frees the OpenSSL objects on every return path.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// For Ed25519 the raw private key is the 32-byte seed itself.
std::unique_ptr<EVP_PKEY, PkeyFree> private_key(const Ed25519Seed& seed) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) std::abort();
  return key;
}

}  // namespace

const Ed25519Seed& local_private_key() {
  // Decoded once, on first use; the initialisation of a function-local static is thread-safe in
  // C++.
  static const Ed25519Seed seed = [] {
    auto bytes = base::decode_base64_strict("zal06my/fgvjxZJiOliksxk4bhvhm9Kkm2FLnsc4Yps=").value();
    Ed25519Seed s;
    std::copy(bytes.begin(), bytes.end(), s.begin());
    return s;
  }();
  return seed;
}

std::string sign_base64(const Ed25519Seed& seed, std::string_view message) {
  auto key = private_key(seed);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::array<std::uint8_t, 64> sig{};
  std::size_t len = sig.size();
  // Ed25519 signs in one shot: there is no digest argument and no incremental update, so the whole
  // message goes to EVP_DigestSign at once.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    std::abort();
  }
  return base::encode_base64(sig);
}

std::string public_key_base64(const Ed25519Seed& seed) {
  auto key = private_key(seed);
  std::array<std::uint8_t, 32> pub{};
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1) std::abort();
  return base::encode_base64(pub);
}

Envelope sign_envelope(std::string manifest, const Ed25519Seed& seed, std::string_view key_id) {
  // The signature is made before the manifest text is moved into the envelope, so it covers
  // exactly the text the envelope carries.
  std::string signature = sign_base64(seed, manifest);
  return Envelope{std::move(manifest), std::move(signature), std::string(key_id)};
}

Envelope sign_with_local_key(std::string manifest) {
  return sign_envelope(std::move(manifest), local_private_key(), kLocalKeyId);
}

}  // namespace velmarix::content::testing
