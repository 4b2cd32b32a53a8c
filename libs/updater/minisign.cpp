/*
 * Checks minisign signatures. The key and signature arrive as base64 of whole minisign files,
 * which are decoded to text, split into lines and parsed into fixed-size binary fields.
 * verify_minisign requires matching key ids, then an Ed25519 signature over the data (or over its
 * BLAKE2b-512 digest when prehashed), then the global signature over the signature bytes followed
 * by the trusted comment, and only then returns that comment. check_signed_version reads a version
 * field from that comment and compares it with the announced release version.
 */
#include "updater/minisign.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "base/base64.hpp"
#include "base/ed25519.hpp"
#include "base/unicode.hpp"
#include "updater/fail.hpp"
#include "updater/semver.hpp"

namespace velmarix::updater {
namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
constexpr std::string_view kVerificationFailed = "The signature verification failed";
// Required at the start of a signature file's third line and cut off to leave the trusted comment
// itself.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Splits on "\n", drops one trailing "\r" per line and then trailing empty lines: "a\r\nb\n\n"
// gives ["a", "b"].
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The <= lets text ending in "\n" yield a final empty line, which is then dropped; empty text
  // gives one empty line, also dropped.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The outer layer: base64 of the file's text, which must be UTF-8.
std::expected<std::string, std::string> decode_file(std::string_view base64, std::string_view what) {
  // Strict decoding rejects bad symbols or padding instead of skipping them.
  auto bytes = base::decode_base64_strict(base64);
  if (!bytes) return fail("Invalid symbol or padding in the base64 text of the " + std::string(what));
  std::string text(bytes->begin(), bytes->end());
  if (!base::is_valid_utf8(text)) {
    return fail("The " + std::string(what) + " `" + std::string(base64) +
                "` cannot be decoded as UTF-8 text; it must be the base64 of the " + std::string(what) + " file");
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> decode_line(std::string_view line) { return base::decode_base64_strict(line); }

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

std::expected<PublicKey, std::string> read_public_key(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return fail(kInvalidEncoding);
  auto raw = decode_line(lines[1]);
  // 42 bytes are two algorithm bytes, an 8-byte key id and a 32-byte key, copied out in that order
  // below.
  if (!raw || raw->size() != 42) return fail(kInvalidEncoding);
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail(kUnexpectedAlgorithm);
  PublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

std::expected<Signature, std::string> read_signature(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix)) {
    return fail(kInvalidEncoding);
  }
  auto raw = decode_line(lines[1]);
  auto global = decode_line(lines[3]);
  // 74 bytes are two algorithm bytes, an 8-byte key id and a 64-byte signature; the global
  // signature line must decode to exactly 64 bytes.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) return fail(kInvalidEncoding);
  Signature sig;
  // "Ed" signs the data itself, "ED" its BLAKE2b-512 digest.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return fail(kUnexpectedAlgorithm);
  }
  std::copy(raw->begin() + 2, raw->begin() + 10, sig.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), sig.signature.begin());
  // Everything after the prefix is kept, tabs included; it is what the global signature covers.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

// Any failing OpenSSL call, or a digest length other than 64, gives none, which the caller treats
// as a failed verification.
std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<std::uint8_t, 64> out{};
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size()) {
    return std::nullopt;
  }
  return out;
}

// Views the bytes as characters without copying, so the view is valid only while the span's
// storage is.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::expected<std::string, std::string> verify_minisign(std::string_view public_key_base64,
                                                        std::string_view signature_base64,
                                                        std::span<const std::uint8_t> data) {
  auto key_text = decode_file(public_key_base64, "public key");
  if (!key_text) return std::unexpected(key_text.error());
  auto sig_text = decode_file(signature_base64, "signature");
  if (!sig_text) return std::unexpected(sig_text.error());
  auto key = read_public_key(*key_text);
  if (!key) return std::unexpected(key.error());
  auto sig = read_signature(*sig_text);
  if (!sig) return std::unexpected(sig.error());

  // Comparing key ids first gives a signature from another key its own message instead of a
  // generic failure.
  if (key->key_id != sig->key_id) return fail("The signature was created with a different key than the one provided");
  auto point = base::decode_ed25519_point(key->key);
  // A key that does not decode to a curve point cannot verify anything.
  if (!point) return fail(kVerificationFailed);

  bool data_ok = false;
  if (sig->prehashed) {
    auto digest = blake2b512(data);
    data_ok = digest && base::verify_ed25519(*point, sig->signature, as_text(*digest));
  } else {
    data_ok = base::verify_ed25519(*point, sig->signature, as_text(data));
  }
  if (!data_ok) return fail(kVerificationFailed);

  // The global message is the 64 signature bytes followed by the trusted comment, so altering the
  // comment breaks this check.
  std::string global_message(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
  global_message += sig->trusted_comment;
  if (!base::verify_ed25519(*point, sig->global_signature, global_message)) return fail(kVerificationFailed);
  return std::move(sig->trusted_comment);
}

// Fields are tab-separated and the first one starting with "version:" is used, its 8-character
// prefix cut off: "timestamp:1\tversion:2.0.0" gives "2.0.0".
std::expected<void, std::string> check_signed_version(std::string_view trusted_comment,
                                                      std::string_view release_version, bool require_signed_version) {
  std::optional<std::string_view> signed_text;
  std::size_t start = 0;
  while (start <= trusted_comment.size()) {
    std::size_t tab = trusted_comment.find('\t', start);
    std::string_view field =
        trusted_comment.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (field.starts_with("version:")) {
      signed_text = field.substr(8);
      break;
    }
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (!signed_text) {
    // With no version field the check passes unless require_signed_version is set.
    if (!require_signed_version) return {};
    return fail(
        "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
        "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");
  }
  auto signed_version = parse_semver_lenient(*signed_text);
  auto announced = parse_semver_lenient(release_version);
  // Compared as parsed semver when both parse, otherwise as exact text.
  bool same = signed_version && announced ? *signed_version == *announced : *signed_text == release_version;
  if (same) return {};
  return fail("The update was signed for version " + std::string(*signed_text) +
              " but the update endpoint announced version " + std::string(release_version) +
              ". The endpoint response may have been tampered with to force installing a different release.");
}

}  // namespace velmarix::updater
