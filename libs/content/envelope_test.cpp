/*
 * Tests the checks that stand between a signed envelope and a trusted manifest. Trusted keys start
 * as a comma-separated list of "id:base64" pieces: split_key_list cuts the list into entries, and
 * trusted_keys_from decodes those entries into keys. verify_envelope then runs a fixed order of
 * checks: key id lookup, signature base64, signature length, the signature over the exact manifest
 * bytes, and only then parsing and the manifest's own rules. verify_manifest_for adds a game and
 * build match last. Each negative case changes one thing in an envelope validly signed with the
 * local test key.
 */
#include <gtest/gtest.h>

#include "base/build_environment.hpp"
#include "content/manifest.hpp"
#include "content/testing/sample_manifest.hpp"
#include "content/testing/signing.hpp"

namespace velmarix::content {
namespace {

// Returns the Signature variant's text, or a marked message for any other variant, so a wrong kind
// of error shows as a readable mismatch in EXPECT_EQ instead of a null dereference.
std::string signature_text(const DepotError& e) {
  const auto* s = e.get_if<DepotError::Signature>();
  return s ? s->text : "not a signature error: " + e.message();
}

// Pieces are split on commas and trimmed, then cut at their first colon. A piece with no colon, an
// empty id or an empty key is dropped without error, so "nocolon,:b,a:,,:" gives no entries.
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
  for (const auto& c : cases) EXPECT_EQ(split_key_list(c.list), c.want) << c.list;
}

// A list that yields no entries, even after malformed pieces are dropped, reports that no signing
// key was built in; otherwise any entry that fails to decode fails the whole list.
TEST(EnvelopeTest, key_lists_decode_whole_or_fail_with_the_first_error) {
  const std::string good = std::string(testing::kLocalKeyId) + ":" + std::string(testing::kLocalPublicKey);
  struct Case {
    std::string list;
    std::string error;  // empty: decodes
  };
  // Worked sizes: 43 characters are not a whole number of base64 groups, and "AAAA" decodes to 3
  // bytes. In good + ",bad:a:b" the second entry's key is "a:b", so the list fails even though its
  // first entry is good.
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
  // 44 characters is the padded base64 length of a 32-byte public key.
  EXPECT_EQ(entries.front().second.size(), 44u);
  auto keys = trusted_keys();
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_EQ(keys->size(), entries.size());
  // Builds that trust the development key append the local test key as a second entry after the
  // production one.
  if (base::kTrustDevelopmentKey) {
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].first, testing::kLocalKeyId);
    EXPECT_EQ(entries[1].second, testing::kLocalPublicKey);
  } else {
    EXPECT_EQ(entries.size(), 1u);
  }
}

TEST(EnvelopeTest, signature_checks_run_in_order_before_the_manifest_is_read) {
  const std::string text = "{\"format\":1}";
  const Envelope signed_env = testing::sign_with_local_key(text);
  auto keys = trusted_keys_from(std::string(testing::kLocalKeyId) + ":" + std::string(testing::kLocalPublicKey));
  ASSERT_TRUE(keys);

  // Each case starts from a copy of the validly signed envelope and changes one field, so the
  // error shown comes from that change alone.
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
  // A 64-byte signature is 88 base64 characters ending in "==". Its first 84 characters decode to
  // 63 bytes, and those 84 plus "AAA=" decode to 63 + 2 = 65. Dropping the last two characters, or
  // inserting a line break, leaves text the decoder refuses. Key ids are compared exactly, case
  // included, so "LOCAL-1" is unknown.
  const Case cases[] = {
      // The key is looked up before the signature text is looked at.
      {"unknown_key", with([](Envelope& e) {
         e.key_id = "prod-9";
         e.signature = "!";
       }),
       "unknown signing key `prod-9`"},
      {"key_id_case", with([](Envelope& e) { e.key_id = "LOCAL-1"; }), "unknown signing key `LOCAL-1`"},
      {"padding_missing", with([&](Envelope& e) { e.signature = sig.substr(0, sig.size() - 2); }),
       "signature is not valid base64"},
      {"line_break_inside", with([&](Envelope& e) { e.signature = sig.substr(0, 40) + "\n" + sig.substr(40); }),
       "signature is not valid base64"},
      {"63_bytes", with([&](Envelope& e) { e.signature = sig.substr(0, 84); }), "signature is not 64 bytes"},
      {"65_bytes", with([&](Envelope& e) { e.signature = sig.substr(0, 84) + "AAA="; }), "signature is not 64 bytes"},
      {"text_changed", with([](Envelope& e) { e.manifest = "{\"format\": 1}"; }),
       "the manifest does not match its signature"},
      {"text_with_line_break", with([](Envelope& e) { e.manifest += "\n"; }),
       "the manifest does not match its signature"},
  };
  for (const auto& c : cases) {
    auto got = verify_envelope(c.envelope, *keys);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(signature_text(got.error()), c.want) << c.name;
  }

  // White space around the signature text is trimmed; the manifest reader then
  // has the last word (this text is no manifest).
  for (std::string padded : {" " + sig + " ", sig + "\n", "\t" + sig + "\r\n"}) {
    // An InvalidManifest error means the trimmed signature passed and parsing then failed on
    // "{"format":1}".
    auto got = verify_envelope(with([&](Envelope& e) { e.signature = padded; }), *keys);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is<DepotError::InvalidManifest>()) << got.error().message();
  }
}

TEST(EnvelopeTest, json_form_keeps_the_manifest_text_as_one_string) {
  const Envelope envelope{"{\"a\":\"\\u00e9\"}\n", "c2ln", "local-1"};
  const std::string text = base::json::write(envelope);
  EXPECT_EQ(text, R"({"manifest":"{\"a\":\"\\u00e9\"}\n","signature":"c2ln","key_id":"local-1"})");
  auto back = base::json::read<Envelope>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, envelope);

  struct Case {
    std::string text;
    std::string fault;
  };
  // With several fields missing, the one reported is manifest, the first in that order; a repeated
  // field and a non-string value are refused as well.
  const Case cases[] = {
      {R"({"signature":"s","key_id":"k"})", "missing field `manifest`"},
      {R"({"key_id":"k"})", "missing field `manifest`"},
      {R"({"manifest":"m","signature":"s"})", "missing field `key_id`"},
      {R"({"manifest":"m","manifest":"m","signature":"s","key_id":"k"})", "duplicate field `manifest`"},
      {R"({"manifest":{},"signature":"s","key_id":"k"})", "expected a string"},
  };
  for (const auto& c : cases) {
    auto got = base::json::read<Envelope>(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_NE(got.error().text().find(c.fault), std::string::npos) << got.error().text();
  }
  // Unknown fields are ignored, and fields may come in any order.
  EXPECT_TRUE(base::json::read<Envelope>(R"({"extra":[1],"key_id":"k","signature":"s","manifest":"m"})"));
}

// The fixture holds the sample manifest's JSON text and a key list holding only the local test
// key; value() throws on an error, which fails the test in SetUp.
class SignedManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    text_ = manifest_to_json(testing::sample_manifest()).value();
    keys_ = trusted_keys_from(std::string(testing::kLocalKeyId) + ":" + std::string(testing::kLocalPublicKey)).value();
  }
  std::string text_;
  std::vector<TrustedKey> keys_;
};

TEST_F(SignedManifestTest, a_signed_manifest_verifies_with_its_text_kept_exactly) {
  Envelope envelope = testing::sign_with_local_key(text_);
  envelope.signature = " " + envelope.signature + "\n";
  auto verified = verify_envelope(envelope, keys_);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->manifest, testing::sample_manifest());
  EXPECT_EQ(verified->envelope, envelope);  // the signature text untrimmed
  EXPECT_EQ(verified->manifest_id, compute_manifest_id(text_));

  auto built_in = trusted_keys();
  ASSERT_TRUE(built_in);
  // Against the built-in keys, the same envelope verifies only in builds that trust the
  // development key.
  EXPECT_EQ(verify_envelope(envelope, *built_in).has_value(), base::kTrustDevelopmentKey);
}

TEST_F(SignedManifestTest, the_signature_covers_the_exact_text) {
  // The same manifest, reformatted after signing.
  const Envelope envelope = testing::sign_with_local_key(text_);
  std::string reordered = text_;
  // Removes the 11 characters of "format":1, from where they sit and appends them before the
  // closing brace, which is taken to be the last character. The fields stay the same, as
  // parse_manifest confirms.
  reordered.replace(reordered.find(R"("format":1,)"), 11, "");
  reordered.insert(reordered.size() - 1, R"(,"format":1)");
  ASSERT_TRUE(parse_manifest(reordered));
  // A leading space and a moved field each change the bytes, and either change alone fails the
  // signature.
  for (const std::string& text : {" " + text_, reordered}) {
    Envelope changed = envelope;
    changed.manifest = text;
    auto got = verify_envelope(changed, keys_);
    ASSERT_FALSE(got);
    EXPECT_EQ(signature_text(got.error()), "the manifest does not match its signature");
  }
}

TEST_F(SignedManifestTest, only_the_first_key_of_an_id_is_tried) {
  const testing::Ed25519Seed other{7};
  // The first entry under the local id carries a different public key, and the right key is
  // appended under the same id. Verification still fails, so only the first entry with a matching
  // id is used.
  std::vector<TrustedKey> keys =
      trusted_keys_from(std::string(testing::kLocalKeyId) + ":" + testing::public_key_base64(other)).value();
  keys.push_back(keys_.front());
  auto got = verify_envelope(testing::sign_with_local_key(text_), keys);
  ASSERT_FALSE(got);
  EXPECT_EQ(signature_text(got.error()), "the manifest does not match its signature");
}

TEST_F(SignedManifestTest, a_signed_but_invalid_manifest_reports_its_rule) {
  // Only a writer that skips the rules can make this text; the service might.
  std::string text = text_;
  // "install_size":150 is 18 characters long. The new value breaks the sum rule, but the text is
  // signed after the change, so the signature passes and the manifest's rules report the fault.
  text.replace(text.find(R"("install_size":150)"), 18, R"("install_size":151)");
  auto got = verify_envelope(testing::sign_with_local_key(text), keys_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "invalid manifest: install_size is not the sum of file sizes");
}

TEST_F(SignedManifestTest, verify_manifest_for_requires_the_asked_game_and_build) {
  const Manifest m = testing::sample_manifest();
  const Envelope envelope = testing::sign_with_local_key(text_);
  EXPECT_TRUE(verify_manifest_for(envelope, keys_, m.game_id, m.build_id));
  struct Case {
    std::string game_id, build_id;
  };
  const Case others[] = {
      {m.game_id, "5d2c8e4f-1a3b-4c5d-8e9f-0a1b2c3d4e50"},
      {"0b7e5a1c-3f4d-4e2a-9c1b-6d8e7f9a0b1d", m.build_id},
      {m.build_id, m.game_id},
      {"", ""},
  };
  for (const auto& o : others) {
    auto got = verify_manifest_for(envelope, keys_, o.game_id, o.build_id);
    ASSERT_FALSE(got);
    EXPECT_EQ(signature_text(got.error()), "the signed manifest belongs to another game or build");
  }
  // Errors of the envelope itself come first.
  Envelope unsigned_env = envelope;
  unsigned_env.key_id = "nobody";
  // The empty ids could not match, yet the key failure is what gets reported.
  auto got = verify_manifest_for(unsigned_env, keys_, "", "");
  ASSERT_FALSE(got);
  EXPECT_EQ(signature_text(got.error()), "unknown signing key `nobody`");
}

}  // namespace
}  // namespace velmarix::content
