#include "base/base64.hpp"

#include <openssl/evp.h>

namespace velmarix::base {

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  // OpenSSL's block decoder is lenient (it skips surrounding white space and
  // ignores leftover bits), so the result counts only if encoding it again
  // gives back exactly the input: that is the definition of canonical.
  if (text.size() % 4 != 0 || text.size() > (1u << 30)) return std::nullopt;
  for (char c : text) {
    bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '/' || c == '=';
    if (!alphabet) return std::nullopt;
  }
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  if (!text.empty()) {
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    std::size_t pad = 0;
    if (text.back() == '=') ++pad;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
    if (n < static_cast<int>(pad)) return std::nullopt;
    out.resize(static_cast<std::size_t>(n) - pad);
  }
  if (encode_base64(out) != text) return std::nullopt;
  return out;
}

}  // namespace velmarix::base
