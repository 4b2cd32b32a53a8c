/*
 * Tests of the manifest's JSON form. manifest_to_json must reproduce the sample's exact text, and
 * must refuse manifests that fail validation, hold text that is not UTF-8, or exceed 8 MiB.
 * parse_manifest must refuse oversized, byte-order-marked and non-UTF-8 text in that order, follow
 * strict typed JSON rules, and then apply the validation rules. Further tests show the manifest id
 * is computed from raw text, and that file and mutable lookups compare bytes exactly.
 */
#include "content/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "content/testing/sample_manifest.hpp"

namespace velmarix::content {
namespace {

using testing::sample_manifest;

// The exact text of the sample: what the service signs and the manifest id
// names, so any change in key order, spacing or escaping is a break.
const std::string kSampleText =
    R"({"format":1,"game_id":"0b7e5a1c-3f4d-4e2a-9c1b-6d8e7f9a0b1c","build_id":"5d2c8e4f-1a3b-4c5d-8e9f-0a1b2c3d4e5f",)"
    R"("platform":"windows-x86_64","version":"1.0.0","created_at":"2026-01-02T03:04:05Z",)"
    R"("chunking":{"algo":"fastcdc-v2020","min":262144,"avg":1048576,"max":4194304},"hash":"blake3",)"
    R"("compression":"zstd","launch":{"exe":"bin/game.exe","args":["--fullscreen"],"cwd":"bin"},)"
    R"("install_size":150,"download_size":110,"chunks":[)"
    R"({"hash":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","size":100,"stored_size":60},)"
    R"({"hash":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","size":50,"stored_size":50}],)"
    R"("files":[{"path":"bin/game.exe","size":120,)"
    R"("hash":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc","mode":"exec",)"
    R"("parts":[{"chunk":0,"offset":0,"len":100},{"chunk":1,"offset":0,"len":20}]},)"
    R"({"path":"data/a.pak","size":30,"hash":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",)"
    R"("mode":"file","parts":[{"chunk":1,"offset":20,"len":30}]},)"
    R"({"path":"readme.txt","size":0,"hash":"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee",)"
    R"("mode":"file","parts":[]}],"symlinks":[],"mutable":["data/a.pak"]})";

// Replaces the first occurrence of from. A missing needle is reported as a test failure and leaves
// the text unchanged, so a stale pattern cannot quietly turn a case into a copy of the sample.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Writing the sample and reading it back yields an equal manifest, so reader and writer agree on
// every field.
TEST(ManifestTest, writer_output_is_byte_exact_and_reads_back) {
  auto text = manifest_to_json(sample_manifest());
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, kSampleText);
  auto back = parse_manifest(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, sample_manifest());
}

TEST(ManifestTest, writer_escapes_only_quote_backslash_and_control_characters) {
  Manifest m = sample_manifest();
  // Quote and backslash are escaped. '/', DEL and the multibyte bytes are written as they are.
  m.version = "v\"1\\/\x7f\xc3\xa9";
  m.launch.args = {"\b\t\n\f\r\x01\x1f "};
  // Set to Linux because Windows builds refuse symlinks.
  m.platform = "linux-x86_64";
  m.symlinks = {{"lib/x.so", "\xe2\x82\xac/../y"}};
  auto text = manifest_to_json(m);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_NE(text->find(R"("version":"v\"1\\/)"
                       "\x7f\xc3\xa9\""),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find(R"("args":["\b\t\n\f\r\u0001\u001f "])"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("symlinks":[{"path":"lib/x.so","target":")"
                       "\xe2\x82\xac/../y\"}]"),
            std::string::npos)
      << *text;
  auto back = parse_manifest(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, m);
}

TEST(ManifestTest, writer_refuses_what_it_cannot_write_faithfully) {
  Manifest invalid = sample_manifest();
  // Validation runs before writing, so a rule fault comes back with the rule's own message.
  invalid.install_size = 0;
  auto got = manifest_to_json(invalid);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "invalid manifest: install_size is not the sum of file sizes");

  Manifest not_utf8 = sample_manifest();
  // A lone 0xff byte is not UTF-8, and the writer refuses rather than emit text it cannot encode
  // faithfully.
  not_utf8.launch.args = {"\xff"};
  got = manifest_to_json(not_utf8);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "invalid manifest: cannot serialize: a text is not valid UTF-8");
}

TEST(ManifestTest, writer_refuses_texts_over_8_mib) {
  // About 9 MiB of file entries; the rules accept it, the size limit does not.
  Manifest m = testing::generated_manifest(40000, 50000);
  ASSERT_TRUE(validate_manifest(m));
  for (auto& f : m.files) {
    // Lengthening every data/ path by 60 bytes pushes the written text past the limit.
    if (f.path.starts_with("data/")) f.path.insert(5, std::string(60, 'p'));
  }
  auto got = manifest_to_json(m);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "invalid manifest: larger than 8 MiB: the build has too many files or chunks");
}

TEST(ManifestTest, reader_refuses_in_order_size_then_byte_order_mark_then_utf8) {
  // Pads the sample with trailing spaces to exactly kMaxManifestBytes. Trailing white space is
  // allowed, so this text is accepted.
  std::string exact = kSampleText + std::string(kMaxManifestBytes - kSampleText.size(), ' ');
  ASSERT_EQ(exact.size(), 8388608u);
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // empty: accepted
  };
  // one_byte_over also ends in bytes that are not UTF-8, which shows the size check comes first. A
  // full byte-order mark is refused with its own message, while two of its three bytes are just
  // invalid UTF-8. bad_utf8_in_a_skipped_value shows the UTF-8 check covers the whole text,
  // including values of unknown keys that parsing would skip.
  const Case cases[] = {
      {"exactly_8_mib", exact, ""},
      {"one_byte_over_and_not_utf8", exact.substr(0, exact.size() - 1) + "\xff\xff", "larger than 8 MiB"},
      {"byte_order_mark", "\xef\xbb\xbf" + kSampleText, "starts with a byte order mark"},
      {"half_a_byte_order_mark", "\xef\xbb", "not valid UTF-8"},
      {"bad_utf8_in_a_skipped_value", replaced(kSampleText, R"("format":1,)", "\"x\":\"\xc0\xaf\",\"format\":1,"),
       "not valid UTF-8"},
      {"surrogate_in_utf8", replaced(kSampleText, "1.0.0", "\xed\xa0\x80"), "not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto got = parse_manifest(c.text);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), "invalid manifest: " + c.want) << c.name;
    }
  }
}

TEST(ManifestTest, reader_follows_the_json_rules_of_format_1) {
  // Each refusal message starts with this prefix, followed by the parser's detail.
  const std::string json_fault = "invalid manifest: JSON does not match format 1: ";
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // empty: accepted; else a part of the message after json_fault
  };
  // Removed in the last check, leaving a launch object with only exe.
  const std::string args_and_cwd = R"("args":["--fullscreen"],"cwd":"bin")";
  // Leading and trailing white space are allowed, but any other trailing text is refused, even
  // after a NUL byte. Absent symlinks and mutable take defaults, while null is refused. Unknown
  // keys are skipped even when repeated. A known key given twice is refused, and key names are
  // case-sensitive. Integers reject fractions, exponents, negatives, quotes and values beyond
  // their type. Chunk indices are 32-bit, so 4294967296 (2^32) fails.
  const Case cases[] = {
      {"empty", "", "EOF"},
      {"leading_white_space", " \t\r\n" + kSampleText, ""},
      {"trailing_line_break", kSampleText + "\n", ""},
      {"trailing_character", kSampleText + "x", "trailing characters"},
      {"second_document", kSampleText + "{}", "trailing characters"},
      {"text_after_a_nul", kSampleText + std::string(1, '\0') + "{}", "trailing characters"},
      {"not_an_object", "[]", "expected struct Manifest"},
      {"lists_with_defaults_absent", replaced(kSampleText, R"(,"symlinks":[],"mutable":["data/a.pak"])", ""), ""},
      {"null_symlinks", replaced(kSampleText, R"("symlinks":[])", R"("symlinks":null)"), "invalid type: null"},
      {"unknown_keys_skipped",
       replaced(replaced(kSampleText, R"("format":1,)", R"("format":1,"extra":{"a":[1,2,{"b":null}]},"extra":2,)"),
                R"("mode":"file",)", R"("mode":"file","note":"x",)"),
       ""},
      {"listed_key_twice", replaced(kSampleText, R"("format":1,)", R"("format":1,"format":1,)"),
       "duplicate field `format`"},
      {"key_in_other_case", replaced(kSampleText, R"("format":1,)", R"("Format":1,)"), "missing field `format`"},
      {"first_missing_key_named", replaced(kSampleText, R"("platform":"windows-x86_64",)", ""),
       "missing field `platform`"},
      {"mode_capitals", replaced(kSampleText, R"("mode":"exec")", R"("mode":"EXEC")"),
       "unknown variant `EXEC`, expected `file` or `exec`"},
      {"size_with_fraction", replaced(kSampleText, R"("size":30,)", R"("size":30.0,)"), "floating point"},
      {"size_with_exponent", replaced(kSampleText, R"("size":30,)", R"("size":3e1,)"), "floating point"},
      {"size_negative", replaced(kSampleText, R"("size":30,)", R"("size":-1,)"), "integer `-1`"},
      {"chunk_index_over_u32", replaced(kSampleText, R"("chunk":1,"offset":20)", R"("chunk":4294967296,"offset":20)"),
       "integer `4294967296`"},
      {"size_over_u64", replaced(kSampleText, R"("size":30,)", R"("size":18446744073709551616,)"), "expected u64"},
      {"text_as_number", replaced(kSampleText, R"("version":"1.0.0")", R"("version":100)"), "expected a string"},
      {"quoted_number", replaced(kSampleText, R"("install_size":150)", R"("install_size":"150")"), "expected u64"},
  };
  for (const auto& c : cases) {
    auto got = parse_manifest(c.text);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    const std::string msg = got.error().message();
    // The prefix is pinned in full, but only a fragment of the detail.
    EXPECT_TRUE(msg.starts_with(json_fault)) << c.name << ": " << msg;
    EXPECT_NE(msg.find(c.want), std::string::npos) << c.name << ": " << msg;
  }

  // A launch object with only "exe", and a file entry without "mode".
  auto launch_only_exe =
      parse_manifest(replaced(replaced(kSampleText, "," + args_and_cwd, ""), R"("mode":"exec",)", ""));
  ASSERT_TRUE(launch_only_exe) << launch_only_exe.error().message();
  EXPECT_TRUE(launch_only_exe->launch.args.empty());
  // Missing args read as empty, missing cwd as ".", and missing mode as FileMode::File.
  EXPECT_EQ(launch_only_exe->launch.cwd, ".");
  EXPECT_EQ(launch_only_exe->files[0].mode, FileMode::File);
}

TEST(ManifestTest, largest_u64_reads_and_is_then_judged_by_the_rules) {
  // 2^64 - 1 is the largest size that parses. parse_manifest then validates, and the parts of
  // data/a.pak sum to 30, not to that size.
  auto got = parse_manifest(replaced(kSampleText, R"("size":30,)", R"("size":18446744073709551615,)"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "invalid manifest: parts of `data/a.pak` do not add up to its size");
}

TEST(ManifestTest, manifest_id_names_the_text_not_the_manifest) {
  EXPECT_EQ(compute_manifest_id(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  // A leading space, an unknown key and a trailing line break change the text but not the parsed
  // manifest.
  const std::string spaced = " " + replaced(kSampleText, R"("format":1,)", R"("format":1,"extra":0,)") + "\n";
  auto read = parse_manifest(spaced);
  ASSERT_TRUE(read) << read.error().message();
  auto written = manifest_to_json(*read);
  ASSERT_TRUE(written);
  // Writing drops the unknown key and the white space. So the id of the text as read differs from
  // the id of its rewritten form.
  EXPECT_EQ(*written, kSampleText);
  EXPECT_NE(compute_manifest_id(spaced), compute_manifest_id(*written));
}

TEST(ManifestTest, lookups_compare_bytes_exactly) {
  Manifest m = sample_manifest();
  // find_file and is_mutable match bytes exactly. Other case, prefixes, trailing spaces and empty
  // text all miss.
  ASSERT_NE(find_file(m, "data/a.pak"), nullptr);
  EXPECT_EQ(find_file(m, "data/a.pak")->size, 30u);
  for (std::string_view absent : {"data/A.pak", "data", "data/a.pa", "data/a.pak ", "", "zzz"}) {
    EXPECT_EQ(find_file(m, absent), nullptr) << absent;
  }
  // Every file of a larger build is found by the binary search.
  Manifest big = testing::generated_manifest(1000, 1200);
  // Each lookup must return the address of the stored entry itself.
  for (const auto& f : big.files) EXPECT_EQ(find_file(big, f.path), &f);

  EXPECT_TRUE(is_mutable(m, "data/a.pak"));
  EXPECT_FALSE(is_mutable(m, "data/A.pak"));
  EXPECT_FALSE(is_mutable(m, "data/a.pa"));
  EXPECT_FALSE(is_mutable(m, "bin/game.exe"));
  EXPECT_EQ(default_cwd(), ".");
}

}  // namespace
}  // namespace velmarix::content
