#include "base/ed25519.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmarix::base {
namespace {

std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::shared_ptr<const Ed25519PublicKey> key_of(std::string_view hex) {
  auto bytes = unhex(hex);
  return decode_ed25519_point(std::span<const std::uint8_t, 32>(bytes.data(), 32));
}

bool verifies(const Ed25519PublicKey& key, std::string_view sig_hex, std::string_view message) {
  auto sig = unhex(sig_hex);
  return verify_ed25519(key, std::span<const std::uint8_t, 64>(sig.data(), 64), message);
}

std::string bytes_text(std::string_view hex) {
  auto b = unhex(hex);
  return std::string(b.begin(), b.end());
}

struct Vector {
  const char* name;
  const char* public_key;
  const char* message;  // hex
  const char* signature;
};

// RFC 8032, section 7.1.
const Vector kRfc8032[] = {
    {"test_1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
     "655141438e7a100b"},
    {"test_2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
     "b00d291612bb0c00"},
    {"test_3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
     "c027beceea1ec40a"},
    {"test_sha_abc", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
     "2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17a"
     "d9bef1177331a704"},
};

TEST(Ed25519Test, rfc8032_vectors_verify_and_any_changed_byte_fails) {
  for (const auto& v : kRfc8032) {
    auto key = key_of(v.public_key);
    ASSERT_TRUE(key) << v.name;
    const std::string message = bytes_text(v.message);
    EXPECT_TRUE(verifies(*key, v.signature, message)) << v.name;

    EXPECT_FALSE(verifies(*key, v.signature, message + "x")) << v.name;
    std::string sig = v.signature;
    for (std::size_t at : {std::size_t{0}, std::size_t{64}}) {  // a byte of R, then of S
      std::string bad = sig;
      bad[at] = bad[at] == '0' ? '1' : '0';
      EXPECT_FALSE(verifies(*key, bad, message)) << v.name << " at " << at;
    }
  }
}

TEST(Ed25519Test, s_must_be_below_the_group_order) {
  // Test 1 with S + L in place of S: the same point equation holds, but the
  // encoding is not canonical and must be refused.
  auto key = key_of(kRfc8032[0].public_key);
  ASSERT_TRUE(key);
  EXPECT_FALSE(verifies(*key,
                        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                        "4c8c7872aa064e049dbb3013fbf29380d25bf5f0595bbe24655141438e7a101b",
                        ""));
}

TEST(Ed25519Test, small_order_keys_and_r_values_are_not_refused_separately) {
  // The neutral point as public key: [S]B - [k]A is [S]B for every message, so
  // the cofactorless equation accepts R = [S]B. With S = 0 that R is the
  // neutral point itself, of small order too.
  auto neutral = key_of("0100000000000000000000000000000000000000000000000000000000000000");
  ASSERT_TRUE(neutral);
  const char* s0 =
      "0100000000000000000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000000000000000000000000000000000";
  // R = B (the base point's encoding), S = 1.
  const char* s1 =
      "5866666666666666666666666666666666666666666666666666666666666666"
      "0100000000000000000000000000000000000000000000000000000000000000";
  for (std::string_view message : {"", "any text at all"}) {
    EXPECT_TRUE(verifies(*neutral, s0, message));
    EXPECT_TRUE(verifies(*neutral, s1, message));
  }
}

TEST(Ed25519Test, point_decoding_follows_rfc8032) {
  struct Case {
    const char* name;
    const char* key;
    bool valid;
  };
  const Case cases[] = {
      {"rfc_test_1_key", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
      {"neutral_point", "0100000000000000000000000000000000000000000000000000000000000000", true},
      // y = 2 gives an x^2 that is not a square.
      {"not_on_curve", "0200000000000000000000000000000000000000000000000000000000000000", false},
      // x = 0 (y = 1) with the sign bit set: a negative zero.
      {"negative_zero", "0100000000000000000000000000000000000000000000000000000000000080", false},
      // y = p, the non-canonical form of y = 0 (which is a valid point).
      {"y_equals_p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"y_zero", "0000000000000000000000000000000000000000000000000000000000000000", true},
      // y = p + 1, the non-canonical form of the neutral point.
      {"y_above_p", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(key_of(c.key) != nullptr, c.valid) << c.name;
}

}  // namespace
}  // namespace velmarix::base
