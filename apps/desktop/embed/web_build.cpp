/*
 * Reads a build folder into memory for serving. It lists every regular file recursively and sorts
 * them by path. Each file is read, compressed with brotli at maximum quality and keyed by its path
 * relative to the root. Script files get a policy hash of their whole text, and HTML files get one
 * hash for each non-empty inline script, stored under the document's key. The first file that
 * cannot be read or compressed fails the whole read, and a folder without index.html at its top is
 * refused.
 */
#include "embed/web_build.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace velmarix::desktop {
namespace {

namespace fs = std::filesystem;

std::expected<std::string, std::string> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The bad bit after the copy marks an I/O error during the read; an empty file yields an empty
  // string.
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return text;
}

std::expected<std::string, std::string> brotli(const std::string& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  // A zero bound means the encoder could not bound an input this large, so the buffer gets room
  // beyond the plain size instead.
  if (size == 0) size = plain.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::unexpected(std::string("brotli failed"));
  }
  // The encoder has rewritten size to the number of bytes it actually wrote.
  out.resize(size);
  return out;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

std::string script_hash(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char b64[64];
  // A 32-byte digest encodes to 44 base64 characters plus a terminator, which fits the 64-byte
  // buffer; n excludes the terminator.
  int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  // Searching a lowered copy matches tags in any letter case. tolower maps byte to byte, so
  // offsets found here also index the original text, whose script bodies keep their case.
  std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    std::size_t tag_end = low.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string tag = low.substr(pos, tag_end - pos);
    std::size_t close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    // Only " src=" or " src " inside the tag marks it external: <script src=a.js> is skipped,
    // while <script type=module> is kept.
    bool external = tag.find(" src=") != std::string::npos || tag.find(" src ") != std::string::npos;
    std::string body = html.substr(tag_end + 1, close - tag_end - 1);
    if (!external && !body.empty()) out.push_back(body);
    pos = close;
  }
  return out;
}

std::expected<WebBuild, std::string> read_web_build(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> paths;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) paths.push_back(it->path());
  }
  if (ec) return std::unexpected("cannot list " + root.string() + ": " + ec.message());
  std::sort(paths.begin(), paths.end());
  if (std::none_of(paths.begin(), paths.end(), [&](const fs::path& p) { return p == root / "index.html"; })) {
    return std::unexpected(root.string() + " has no index.html");
  }
  WebBuild build;
  for (const auto& path : paths) {
    WebBuildFile file;
    // For example, root/assets/app.js becomes the key "/assets/app.js".
    file.key = "/" + fs::relative(path, root).generic_string();
    auto plain = read_all(path);
    if (!plain) return std::unexpected(plain.error());
    auto stored = brotli(*plain);
    if (!stored) return std::unexpected(stored.error() + " for " + path.string());
    file.plain = std::move(*plain);
    file.stored = std::move(*stored);
    if (file.key.ends_with(".js") || file.key.ends_with(".mjs")) build.script_hashes.push_back(script_hash(file.plain));
    if (file.key.ends_with(".html")) {
      for (const auto& script : inline_scripts(file.plain))
        build.document_hashes[file.key].push_back(script_hash(script));
    }
    build.files.push_back(std::move(file));
  }
  return build;
}

}  // namespace velmarix::desktop
