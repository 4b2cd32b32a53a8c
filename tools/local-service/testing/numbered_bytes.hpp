#pragma once
// Test helper: file contents that tell their offsets apart, so that a test
// sees which part of a file an answer holds. Header-only, like the other
// helpers here.

#include <string>

namespace velmarix::local_service::testing {

// 1000 bytes: "0,1,2,..." cut to length.
inline std::string numbered_bytes() {
  std::string bytes;
  for (int i = 0; bytes.size() < 1000; ++i) bytes += std::to_string(i) + ",";
  return bytes.substr(0, 1000);
}

}  // namespace velmarix::local_service::testing
