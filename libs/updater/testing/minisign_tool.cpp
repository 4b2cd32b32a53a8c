/*
 * Runs the minisign command-line tool through the shell to make key pairs and signatures in files,
 * then reads those files back and answers their base64 text. Paths are single-quoted for the
 * shell, and a failing command adds a non-fatal test failure rather than stopping the test.
 */
#include "updater/testing/minisign_tool.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/base64.hpp"

namespace velmarix::updater::testing {
namespace {

// Wraps the path in single quotes and turns each quote inside it into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string shell_quoted(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.string()) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

void run(const std::string& command) {
  // Input from /dev/null keeps a prompt from waiting on the test's own input, and output is
  // discarded, so only the exit code is checked.
  int rc = std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
  if (rc != 0) ADD_FAILURE() << "command failed (" << rc << "): " << command;
}

}  // namespace

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string base64_of(std::string_view text) {
  return base::encode_base64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

MinisignKey make_minisign_key(const std::filesystem::path& dir, std::string_view name) {
  MinisignKey key;
  key.public_file = dir / (std::string(name) + ".pub");
  key.secret_file = dir / (std::string(name) + ".key");
  run("minisign -G -f -W -p " + shell_quoted(key.public_file) + " -s " + shell_quoted(key.secret_file));
  key.public_base64 = base64_of(slurp(key.public_file));
  return key;
}

std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file, std::string_view trusted_comment,
                          bool legacy) {
  auto sig = file.string() + ".minisig";
  // Removed first so that a failed signing leaves no earlier signature for slurp to answer.
  std::filesystem::remove(sig);
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + shell_quoted(key.secret_file) + " -m " +
      shell_quoted(file) + " -x " + shell_quoted(sig) + " -t " + shell_quoted(std::string(trusted_comment)));
  return base64_of(slurp(sig));
}

}  // namespace velmarix::updater::testing
