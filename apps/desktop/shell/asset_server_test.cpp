/*
 * Checks the serving rules on a small hand-made table and on the build's embedded one. SmallBuild
 * compresses its files with brotli when it is built, so every lookup goes through real decoding,
 * and one entry is cut in half so its stream fails. The path cases trace decoding, key forms and
 * fallback order; the embedded-build test recomputes the SHA-256 hashes of the served script and
 * of the document's inline loader and expects both in the policy.
 */
#include "shell/asset_server.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace velmarix::desktop {
namespace {

std::vector<std::uint8_t> compress(std::string_view plain) {
  // The compressor reads `size` as the room it has and writes back the bytes it used, so the
  // vector is cut to that length afterwards; the extra 16 bytes are room beyond the library's
  // bound.
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A small build: a document, a script, a sheet, a font, a page reached by
// ".html", one reached by "/index.html", and an entry whose stream is broken.
class SmallBuild : public ::testing::Test {
 protected:
  SmallBuild() {
    add("/index.html", "<!doctype html><title>doc</title>");
    add("/assets/app.js", "console.log(1)");
    add("/assets/site.css", "body{}");
    add("/assets/font.woff2", std::string("wOF2") + std::string(12, '\0'));
    add("/docs.html", "<p>docs</p>");
    add("/guide/index.html", "<p>guide</p>");
    add("/bin.dat", "raw");
    // Half of a valid stream: the key exists but get() returns nothing, which the fallback treats
    // like a missing key.
    auto broken = compress("console.log(2)");
    broken.resize(broken.size() / 2);
    streams_.push_back(std::move(broken));
    keys_.push_back("/broken.js");
    std::vector<AssetEntry> entries;
    // Entries are spans into streams_, so streams_ must stay alive and unchanged for as long as
    // table_ is used.
    for (std::size_t i = 0; i < keys_.size(); ++i) entries.push_back({keys_[i], streams_[i]});
    // One hash for every document and one more for "/docs.html" alone, so the tests can tell the
    // merged list from the shared one.
    table_ = std::make_unique<AssetTable>(std::move(entries), std::vector<std::string>{"'sha256-AAAA'"},
                                          std::map<std::string, std::vector<std::string>, std::less<>>{
                                              {"/docs.html", {"'sha256-BBBB'"}}});
  }
  void add(std::string key, std::string_view plain) {
    keys_.push_back(std::move(key));
    streams_.push_back(compress(plain));
  }
  std::vector<std::string> keys_;
  std::vector<std::vector<std::uint8_t>> streams_;
  std::unique_ptr<AssetTable> table_;
  ContentPolicy policy_ = content_policy("http://127.0.0.1:8787", "http://127.0.0.1:3000", "http://127.0.0.1:8787");
};

TEST_F(SmallBuild, request_paths_resolve_with_fallbacks_types_and_policy) {
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  // In "/%E9%ZZ", %E9 decodes to a lone byte that becomes U+FFFD and %ZZ is kept as text, so no
  // key matches and the document is served; "/broken.js" reaches the document the same way.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/library/42", "/index.html", "text/html"},            // a router address gets the document
      {"/assets/site.css/", "/assets/site.css", "text/css"},  // one trailing "/" is dropped
      {"/index%2Ehtml", "/index.html", "text/html"},          // escapes decode before the lookup
      {"/assets%2fsite.css", "/assets/site.css", "text/css"},
      {"/assets\\site.css", "/assets/site.css", "text/css"},  // a backslash separates components
      {"//assets/./site.css", "/assets/site.css", "text/css"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/font.woff2", "/assets/font.woff2", "application/font-woff"},
      {"/bin.dat", "/bin.dat", "application/octet-stream"},
      {"/docs", "/docs.html", "text/html"},          // path + ".html"
      {"/guide", "/guide/index.html", "text/html"},  // path + "/index.html"
      {"/guide/", "/guide/index.html", "text/html"},
      {"/broken.js", "/index.html", "text/html"},             // a stream that fails counts as absent
      {"/%E9%ZZ", "/index.html", "text/html"},                // not UTF-8, and a bad escape
      {"/assets/../index.html", "/index.html", "text/html"},  // ".." is a component: no such key
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = serve_asset(*table_, policy_, c.path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->key, c.key);
    EXPECT_EQ(response->content_type, c.type);
    // Only a served ".html" key carries a policy, whatever path was asked for.
    EXPECT_EQ(response->policy.has_value(), std::string_view(c.key).ends_with(".html"));
  }
}

TEST_F(SmallBuild, documents_carry_the_build_hashes_and_their_own) {
  auto index = serve_asset(*table_, policy_, "/");
  ASSERT_TRUE(index && index->policy);
  EXPECT_NE(index->policy->find("script-src 'self' 'sha256-AAAA'; "), std::string::npos) << *index->policy;
  // The per-document hash of "/docs.html" must not appear in another document's policy.
  EXPECT_EQ(index->policy->find("BBBB"), std::string::npos);
  auto docs = serve_asset(*table_, policy_, "/docs");
  ASSERT_TRUE(docs && docs->policy);
  EXPECT_NE(docs->policy->find("script-src 'self' 'sha256-AAAA' 'sha256-BBBB';"), std::string::npos);
  EXPECT_EQ(text(index->body), "<!doctype html><title>doc</title>");
}

TEST(AssetPaths, lookup_and_key_forms) {
  EXPECT_EQ(lookup_path("/a%20b/"), "a b");
  EXPECT_EQ(lookup_path("/%"), "%");
  EXPECT_EQ(lookup_path("/caf%C3%A9"), "caf\u00e9");
  EXPECT_EQ(lookup_path("/%FF"), "\uFFFD");
  EXPECT_EQ(lookup_path("/a+b"), "a+b");  // '+' is not a space in a path
  // Doubled separators of either kind and "." vanish, while ".." is kept as a component of its
  // own.
  EXPECT_EQ(asset_key("a\\\\b//./c/../d"), "/a/b/c/../d");
}

TEST(AssetTableTest, brotli_streams_must_be_whole) {
  std::vector<std::uint8_t> whole = compress("hello hello hello");
  // A size hint of 0 only affects the first reservation, not the decoded result.
  EXPECT_EQ(text(*brotli_decode(whole, 0)), "hello hello hello");
  auto truncated = whole;
  truncated.pop_back();
  EXPECT_FALSE(brotli_decode(truncated, 0));
  auto trailing = whole;
  trailing.push_back(0);
  // A stream followed by one extra byte is refused, and so is an empty one.
  EXPECT_FALSE(brotli_decode(trailing, 0));
  EXPECT_FALSE(brotli_decode({}, 0));
  // Larger than one 4 KiB window, in and out.
  std::string big;
  // Roughly 90 KB of digits, so both the compressed input and the output span more than one 4 KiB
  // window.
  for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7919 % 10007);
  EXPECT_EQ(text(*brotli_decode(compress(big), 10)), big);
}

// A CSP hash source for bytes: the SHA-256 digest in base64, 44 characters for its 32 bytes,
// quoted as 'sha256-...'.
std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// The real build: the document names its script and sheet by keys of the
// table, every entry decompresses, and the policy admits exactly the script
// that is served and the document's own loader of it.
TEST(EmbeddedBuild, document_script_and_policy_agree) {
  const AssetTable& table = embedded_assets();
  // Every stored stream must decode, not only the ones the document uses.
  for (const auto& entry : table.entries()) EXPECT_TRUE(table.get(entry.key)) << entry.key;

  ContentPolicy policy = content_policy("https://api.example", "https://web.example", "https://cdn.example");
  auto index = serve_asset(table, policy, "/");
  ASSERT_TRUE(index && index->policy);
  std::string html = text(index->body);
  std::smatch loader, script, sheet;
  // The regexes read the first inline script, the src it assigns, and the stylesheet link; the
  // test expects the build's document to have exactly these shapes.
  ASSERT_TRUE(std::regex_search(html, loader, std::regex(R"re(<script>([^<]+)</script>)re")));
  std::string loader_text = loader[1].str();
  ASSERT_TRUE(std::regex_search(loader_text, script, std::regex(R"re(s\.src="([^"]+)")re")));
  ASSERT_TRUE(std::regex_search(html, sheet, std::regex(R"re(<link rel="stylesheet" crossorigin href="([^"]+)")re")));

  auto js = serve_asset(table, policy, script[1].str());
  ASSERT_TRUE(js);
  EXPECT_EQ(js->key, script[1].str());
  EXPECT_EQ(js->content_type, "text/javascript");
  EXPECT_FALSE(js->policy);
  auto css = serve_asset(table, policy, sheet[1].str());
  ASSERT_TRUE(css);
  EXPECT_EQ(css->content_type, "text/css");

  std::vector<std::uint8_t> loader_bytes(loader_text.begin(), loader_text.end());
  // The served script's hash comes first, then the loader's, and no nonce is used; the loader is
  // hashed exactly as the text between its script tags.
  std::string expected = "script-src 'self' " + sha256_source(js->body) + " " + sha256_source(loader_bytes) + ";";
  EXPECT_NE(index->policy->find(expected), std::string::npos) << *index->policy;
  EXPECT_EQ(index->policy->find("nonce"), std::string::npos);
  // Pins the embedded build to six entries, so a file added or dropped fails here.
  EXPECT_EQ(table.entries().size(), 6u);
}

}  // namespace
}  // namespace velmarix::desktop
