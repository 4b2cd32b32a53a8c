/*
 * Pins down the key-list and envelope rules by their exact error texts: how an id:key list is
 * split and trimmed, that a list decodes whole or fails on its first bad key, what the built-in
 * list holds, and the order in which an envelope's key id, signature text and signed bytes are
 * checked.
 */
#include <gtest/gtest.h>

#include "depot/manifest.hpp"
#include "depot/testing/signing.hpp"

namespace velmarix::depot {
namespace {

// Any kind other than Signature yields a marked message, so a failed EXPECT_EQ shows which error
// came instead.
std::string signature_text(const DepotError& e) {
  const auto* s = e.get_if<DepotError::Signature>();
  return s ? s->text : "not a signature error: " + e.message();
}

TEST(EnvelopeTest, split_key_list_skips_malformed_pieces) {
  struct Case {
    std::string_view list;
    std::vector<KeyEntry> want;
  };
  const Case cases[] = {
      {"", {}},
      {"a:b", {{"a", "b"}}},
      {" a:b ,\tc:d\n", {{"a", "b"}, {"c", "d"}}},
      // Unicode white space (U+00A0, U+3000) is trimmed too.
      {"\xc2\xa0"
       "a:b\xe3\x80\x80",
       {{"a", "b"}}},
      // Only the piece is trimmed, not the two sides of the colon.
      {"a :b", {{"a ", "b"}}},
      {"a: b", {{"a", " b"}}},
      {"a:b:c", {{"a", "b:c"}}},
      {"nocolon,:b,a:,,:", {}},
      {"x,a:b,", {{"a", "b"}}},
  };
  // Lists split on commas and each piece at its first colon; a piece with no colon or an empty
  // side is dropped.
  for (const auto& c : cases) EXPECT_EQ(split_key_list(c.list), c.want) << c.list;
}

TEST(EnvelopeTest, key_lists_decode_whole_or_fail_with_the_first_error) {
  const std::string good = std::string(testing::kLocalKeyId) + ":" + std::string(testing::kLocalPublicKey);
  struct Case {
    std::string list;
    std::string error;  // empty: decodes
  };
  // A list whose pieces are all dropped fails like an empty one, and one bad key fails the list
  // even after a good one; the 43-character cut drops the key's padding sign, so it is not valid
  // base64.
  const Case cases[] = {
      {good, ""},
      {" " + good + " , second:" + std::string(testing::kLocalPublicKey), ""},
      {"", "this program was built without a manifest signing key"},
      {"junk,:x,y:", "this program was built without a manifest signing key"},
      {good + ",bad:a:b", "public key is not valid base64"},
      {"k:" + std::string(testing::kLocalPublicKey).substr(0, 43), "public key is not valid base64"},
      {"k:AAAA", "public key is not 32 bytes"},
      {"k:AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "public key is not a valid Ed25519 key"},
  };
  for (const auto& c : cases) {
    auto keys = trusted_keys_from(c.list);
    if (c.error.empty()) {
      ASSERT_TRUE(keys) << c.list << ": " << keys.error().message();
      // Only the first key is checked; with two good keys it is still the local one.
      EXPECT_EQ(keys->front().key_id, testing::kLocalKeyId);
    } else {
      ASSERT_FALSE(keys) << c.list;
      EXPECT_EQ(signature_text(keys.error()), c.error) << c.list;
    }
  }
}

TEST(EnvelopeTest, built_in_list_decodes_and_carries_the_production_key) {
  auto entries = trusted_key_entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().first, "prod-1");
  // 32 bytes take 11 groups of four base64 characters: 44, ending in one padding sign.
  EXPECT_EQ(entries.front().second.size(), 44u);
  auto keys = trusted_keys();
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_EQ(keys->size(), entries.size());
#if VELMARIX_TRUST_LOCAL_KEY
  // Builds that also trust the local test key carry it second, after the production key.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].first, testing::kLocalKeyId);
  EXPECT_EQ(entries[1].second, testing::kLocalPublicKey);
#endif
}

TEST(EnvelopeTest, signature_checks_run_in_order_before_the_manifest_is_read) {
  const std::string text = "{\"format\":1}";
  const Envelope signed_env = testing::sign_with_local_key(text);
  auto keys = trusted_keys_from(std::string(testing::kLocalKeyId) + ":" + std::string(testing::kLocalPublicKey));
  ASSERT_TRUE(keys);

  // Each case copies the good envelope and changes only what its lambda sets.
  auto with = [&](auto change) {
    Envelope e = signed_env;
    change(e);
    return e;
  };
  const std::string sig = signed_env.signature;
  struct Case {
    const char* name;
    Envelope envelope;
    std::string want;
  };
  // A 64-byte signature is 88 characters ending in two padding signs: cutting two leaves 86, not a
  // multiple of four; the first 84 decode to 63 bytes, and four more characters with one padding
  // sign make 65.
  const Case cases[] = {
      // The key is looked up before the signature text is looked at.
      {"unknown_key", with([](Envelope& e) { e.key_id = "prod-9"; e.signature = "!"; }),
       "unknown signing key `prod-9`"},
      {"key_id_case", with([](Envelope& e) { e.key_id = "LOCAL-1"; }), "unknown signing key `LOCAL-1`"},
      {"padding_missing", with([&](Envelope& e) { e.signature = sig.substr(0, sig.size() - 2); }),
       "signature is not valid base64"},
      {"line_break_inside", with([&](Envelope& e) { e.signature = sig.substr(0, 40) + "\n" + sig.substr(40); }),
       "signature is not valid base64"},
      {"63_bytes", with([&](Envelope& e) { e.signature = sig.substr(0, 84); }),
       "signature is not 64 bytes"},
      {"65_bytes", with([&](Envelope& e) { e.signature = sig.substr(0, 84) + "AAA="; }),
       "signature is not 64 bytes"},
      {"text_changed", with([](Envelope& e) { e.manifest = "{\"format\": 1}"; }),
       "the manifest does not match its signature"},
      {"text_with_line_break", with([](Envelope& e) { e.manifest += "\n"; }),
       "the manifest does not match its signature"},
  };
  for (const auto& c : cases) {
    // Key ids match case by case, and a changed space or added line break in the manifest fails
    // the signature.
    auto got = verify_envelope(c.envelope, *keys);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(signature_text(got.error()), c.want) << c.name;
  }

  // White space around the signature text is trimmed; the manifest reader then
  // has the last word (this text is no manifest).
  for (std::string padded : {" " + sig + " ", sig + "\n", "\t" + sig + "\r\n"}) {
    auto got = verify_envelope(with([&](Envelope& e) { e.signature = padded; }), *keys);
    ASSERT_FALSE(got);
    // InvalidManifest rather than Signature shows the signature check passed after trimming.
    EXPECT_TRUE(got.error().is<DepotError::InvalidManifest>()) << got.error().message();
  }
}

}  // namespace
}  // namespace velmarix::depot
