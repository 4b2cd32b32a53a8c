#pragma once
// Test helpers: JSON texts of a given size built to take the most memory
// once read, as a hostile client sends them.

#include <cstddef>
#include <string>

namespace velmarix::local_service::testing {

// "[item,item,...]" of at most `size` bytes.
inline std::string wide_array(std::size_t size, const std::string& item) {
  std::string text = "[";
  while (text.size() + item.size() + 2 <= size) text += item + ",";
  text.back() = ']';
  return text;
}

// {"0":0,"1":0,...} of at most `size` bytes.
inline std::string wide_object(std::size_t size) {
  std::string text = "{";
  for (std::size_t i = 0; text.size() + 16 < size; ++i) text += "\"" + std::to_string(i) + "\":0,";
  text.back() = '}';
  return text;
}

}  // namespace velmarix::local_service::testing
