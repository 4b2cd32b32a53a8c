/*
 * Encodes bytes as padded standard base64 through OpenSSL, or as unpadded URL-safe base64 by its
 * own loop. Decodes standard base64 only when re-encoding the result with encode_base64 gives back
 * the text exactly, so the decoder depends on that encoder's output.
 */
#include "base/base64.hpp"

#include <openssl/evp.h>

namespace velmarix::base {

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte. For 5 bytes the buffer is
  // 9 and n is 8, so the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string encode_base64url(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* data = bytes.data();
  const std::size_t size = bytes.size();
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((size * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // A one-byte tail yields two characters and a two-byte tail three, with no padding. For example,
  // 0xfb gives indices 62 and 48, so "-w".
  if (size - i == 1) {
    std::uint32_t v = data[i] << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  // OpenSSL's block decoder is lenient (it skips surrounding white space and
  // ignores leftover bits), so the result counts only if encoding it again
  // gives back exactly the input: that is the definition of canonical.
  if (text.size() % 4 != 0 || text.size() > (1u << 30)) return std::nullopt;
  for (char c : text) {
    bool alphabet =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!alphabet) return std::nullopt;
  }
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  if (!text.empty()) {
    int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    std::size_t pad = 0;
    if (text.back() == '=') ++pad;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
    if (n < static_cast<int>(pad)) return std::nullopt;
    // The decoder counts the zero bytes behind the padding in n, so they are subtracted: "Zg=="
    // gives n 3 and pad 2, leaving one byte. The negative n returned on failure also falls below
    // pad.
    out.resize(static_cast<std::size_t>(n) - pad);
  }
  if (encode_base64(out) != text) return std::nullopt;
  return out;
}

}  // namespace velmarix::base
