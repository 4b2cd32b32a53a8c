#include "base/ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

namespace velmarix::base {

struct Ed25519PublicKey {
  EVP_PKEY* pkey = nullptr;
  ~Ed25519PublicKey() { EVP_PKEY_free(pkey); }
};

namespace {

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

// RFC 8032, 5.1.3. OpenSSL takes a raw public key without looking at it and
// its own decoder is more lenient (it takes y >= p and a negative zero x), so
// the point is checked here once, when the key is decoded.
bool is_curve_point(std::span<const std::uint8_t, 32> bytes) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) return false;
  std::array<std::uint8_t, 32> y_bytes;
  std::copy(bytes.begin(), bytes.end(), y_bytes.begin());
  const bool x_sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;

  Bn p = bn(), d = bn(), y = bn(), y2 = bn(), u = bn(), v = bn(), x2 = bn(), e = bn(), t = bn();
  if (!p || !d || !y || !y2 || !u || !v || !x2 || !e || !t) return false;
  // p = 2^255 - 19
  if (!BN_set_bit(p.get(), 255) || !BN_sub_word(p.get(), 19)) return false;
  if (!BN_lebin2bn(y_bytes.data(), 32, y.get())) return false;
  if (BN_cmp(y.get(), p.get()) >= 0) return false;

  // d = -121665 / 121666 mod p
  if (!BN_set_word(t.get(), 121666) || !BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get())) return false;
  if (!BN_mul_word(d.get(), 121665) || !BN_mod(d.get(), d.get(), p.get(), ctx.get())) return false;
  if (!BN_sub(d.get(), p.get(), d.get())) return false;

  // x^2 = (y^2 - 1) / (d y^2 + 1)
  if (!BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get())) return false;
  if (!BN_one(t.get()) || !BN_mod_sub(u.get(), y2.get(), t.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_add(v.get(), v.get(), t.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get())) return false;

  if (BN_is_zero(x2.get())) return !x_sign;  // x = 0 has no negative form
  // Euler's criterion: x^2 must be a square modulo p.
  if (!BN_copy(e.get(), p.get()) || !BN_sub_word(e.get(), 1) || !BN_rshift1(e.get(), e.get())) return false;
  if (!BN_mod_exp(t.get(), x2.get(), e.get(), p.get(), ctx.get())) return false;
  return BN_is_one(t.get());
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::shared_ptr<const Ed25519PublicKey> decode_ed25519_point(std::span<const std::uint8_t, 32> bytes) {
  if (!is_curve_point(bytes)) return nullptr;
  auto key = std::make_shared<Ed25519PublicKey>();
  key->pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes.data(), bytes.size());
  if (!key->pkey) return nullptr;
  return key;
}

bool verify_ed25519(const Ed25519PublicKey& key, std::span<const std::uint8_t, 64> signature,
                    std::string_view message) {
  // OpenSSL checks S < L, computes [S]B - [k]A without the cofactor and
  // compares its encoding with R byte for byte: exactly RFC 8032's check.
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.pkey) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace velmarix::base
