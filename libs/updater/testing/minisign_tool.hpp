#pragma once
// Keys and signatures made by the minisign tool itself, so the tests check
// the client against what the release process really produces.

#include <filesystem>
#include <string>
#include <string_view>

namespace velmarix::updater::testing {

struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string public_base64;  // base64 of the public key file's text, as the client is configured
};

// A new unencrypted key pair in `dir` under `name`.
MinisignKey make_minisign_key(const std::filesystem::path& dir, std::string_view name);

// Signs the file with the key and the trusted comment; `legacy` signs the
// bytes themselves, else their BLAKE2b-512 digest. Answers the base64 of the
// signature file's text, as an update manifest carries it.
std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file, std::string_view trusted_comment,
                          bool legacy = false);

// The base64 of a text (standard alphabet, padded).
std::string base64_of(std::string_view text);

// A file's whole content.
std::string slurp(const std::filesystem::path& path);

}  // namespace velmarix::updater::testing
