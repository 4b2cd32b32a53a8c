/*
 * Tests verify_minisign and check_signed_version against signatures made by the test minisign tool
 * from real key pairs. The fixture writes a fixed payload to a temporary file, makes a release key
 * and an unrelated key, and signs that file either prehashed or in the legacy mode. Fault cases
 * come from flipping one bit in one line of a valid signature file. That way each check in the
 * verifier's order is reached with input that passes every earlier check. Failures are matched
 * only by the start of their text.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/base64.hpp"
#include "platform/testing/temp_dir.hpp"
#include "updater/testing/minisign_tool.hpp"

namespace velmarix::updater {
namespace {

using testing::base64_of;
using testing::MinisignKey;

class MinisignTest : public ::testing::Test {
 protected:
  // Both keys live in the same temporary folder and are told apart only by their names.
  void SetUp() override {
    key_ = testing::make_minisign_key(dir_.path(), "release");
    other_ = testing::make_minisign_key(dir_.path(), "other");
    file_ = dir_.path() / "client.tar.zst";
    // The tool signs the file, not the string, so the file must hold exactly the bytes that data()
    // hands to the verifier.
    std::ofstream(file_, std::ios::binary) << data_;
  }
  // A view of data_ with no copy; it stays valid only while the fixture lives and data_ is
  // unchanged.
  std::span<const std::uint8_t> data() const {
    return {reinterpret_cast<const std::uint8_t*>(data_.data()), data_.size()};
  }
  std::string sign(bool legacy, std::string_view comment = "timestamp:1\tversion:0.3.0") {
    return testing::minisign_sign(key_, file_, comment, legacy);
  }

  platform::testing::TempDir dir_;
  MinisignKey key_, other_;
  std::filesystem::path file_;
  // 100 000 'x' bytes followed by ten more, 100 010 bytes in all.
  std::string data_ = std::string(100'000, 'x') + "the client";
};

// Flips one bit of the base64-encoded file text's line `line`, keeping it base64.
std::string tamper(const std::string& signature_base64, int line, std::size_t byte = 20) {
  // Assumes valid base64 input: the result is dereferenced without a check.
  auto raw = base::decode_base64_strict(signature_base64);
  std::string text(raw->begin(), raw->end());
  std::size_t start = 0;
  for (int i = 0; i < line; ++i) start = text.find('\n', start) + 1;
  std::size_t end = text.find('\n', start);
  std::string l = text.substr(start, end - start);
  if (line == 2) {
    l.back() ^= 1;  // the trusted comment is plain text
  } else {
    // In the decoded signature line, bytes 0–1 are the algorithm, 2–9 the key id and the rest the
    // signature. So byte 1 reaches the algorithm check, byte 3 the key id check, and the default
    // of 20 the signature itself.
    auto bytes = base::decode_base64_strict(l);
    (*bytes)[byte] ^= 1;
    l = base::encode_base64(*bytes);
  }
  // Only the line's own characters are replaced, so the newlines and the other lines stay as they
  // were.
  text.replace(start, end - start, l);
  return base64_of(text);
}

// Both signing modes must verify with the same key and answer the trusted comment unchanged, tab
// included.
TEST_F(MinisignTest, both_algorithms_verify_and_answer_the_trusted_comment) {
  for (bool legacy : {false, true}) {
    auto comment = verify_minisign(key_.public_base64, sign(legacy), data());
    ASSERT_TRUE(comment) << comment.error();
    EXPECT_EQ(*comment, "timestamp:1\tversion:0.3.0");
  }
}

TEST_F(MinisignTest, refuses_every_kind_of_fault_with_its_text) {
  const std::string prehashed = sign(false);
  const std::string legacy = sign(true);
  // Flips the low bit of one 'x', so the data differs from the signed bytes by a single bit.
  std::string changed = data_;
  changed[5] ^= 1;
  std::span<const std::uint8_t> changed_data(reinterpret_cast<const std::uint8_t*>(changed.data()), changed.size());
  struct Case {
    const char* what;
    std::string key;
    std::string signature;
    std::span<const std::uint8_t> bytes;
    std::string text;  // start of the failure's text
  };
  const Case cases[] = {
      {"other key", other_.public_base64, prehashed, data(),
       "The signature was created with a different key than the one provided"},
      {"changed data, prehashed", key_.public_base64, prehashed, changed_data, "The signature verification failed"},
      {"changed data, legacy", key_.public_base64, legacy, changed_data, "The signature verification failed"},
      {"flipped signature", key_.public_base64, tamper(prehashed, 1), data(), "The signature verification failed"},
      {"changed trusted comment", key_.public_base64, tamper(prehashed, 2), data(),
       "The signature verification failed"},
      {"flipped global signature", key_.public_base64, tamper(prehashed, 3), data(),
       "The signature verification failed"},
      {"flipped key id", key_.public_base64, tamper(prehashed, 1, 3), data(),
       "The signature was created with a different key"},
      {"unknown algorithm", key_.public_base64, tamper(prehashed, 1, 1), data(), "Unexpected signature algorithm"},
      {"signature not base64", key_.public_base64, "%%%", data(), "Invalid symbol or padding"},
      {"key not UTF-8", base::encode_base64(std::vector<std::uint8_t>{0xff, 0xfe}), prehashed, data(),
       "The public key `"},
      {"signature file cut", key_.public_base64, base64_of("untrusted comment: x\nRUQ=\n"), data(),
       "Invalid encoding in minisign data"},
  };
  // Every case must fail, and it must fail at the intended check: a fault caught by an earlier
  // check would start with a different text.
  for (const auto& c : cases) {
    auto result = verify_minisign(c.key, c.signature, c.bytes);
    ASSERT_FALSE(result) << c.what;
    EXPECT_TRUE(result.error().starts_with(c.text)) << c.what << ": " << result.error();
  }
}

// The announced version must match the first "version:" field. A field that does not read as a
// version is compared byte for byte, and build metadata such as "+b1" makes a mismatch.
TEST(SignedVersion, must_name_the_announced_release) {
  struct Case {
    const char* comment;
    const char* announced;
    bool require;
    bool ok;
  };
  const Case cases[] = {
      {"timestamp:1\tversion:0.3.0", "0.3.0", true, true},
      {"timestamp:1\tversion:v0.3.0", "0.3.0", true, true},
      {"version:0.3.0\tversion:0.4.0", "0.3.0", true, true},  // the first field counts
      {"timestamp:1\tversion:0.3.1", "0.3.0", true, false},
      {"timestamp:1\tversion:0.3.0+b1", "0.3.0", true, false},
      {"timestamp:1\tversion:nightly", "nightly", true, true},  // unreadable: byte for byte
      {"timestamp:1", "0.3.0", true, false},
      {"timestamp:1", "0.3.0", false, true},
      {"timestamp:1 version:0.3.0", "0.3.0", true, false},  // fields are split at tabs only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_signed_version(c.comment, c.announced, c.require).has_value(), c.ok) << c.comment;
  }
  // The error names the signed version first and the announced version second.
  auto err = check_signed_version("version:0.3.1", "0.3.0", true);
  EXPECT_EQ(err.error(),
            "The update was signed for version 0.3.1 but the update endpoint announced version 0.3.0. The endpoint "
            "response may have been tampered with to force installing a different release.");
}

}  // namespace
}  // namespace velmarix::updater
