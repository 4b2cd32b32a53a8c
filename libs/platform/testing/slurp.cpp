/*
 * Reads a whole file in binary; a file that cannot be opened gives an empty string.
 */
#include "platform/testing/slurp.hpp"

#include <fstream>
#include <sstream>

namespace velmarix::platform::testing {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace velmarix::platform::testing
