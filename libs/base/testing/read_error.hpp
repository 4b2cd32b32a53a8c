#pragma once
// For tests of a record's strict reading: the reader's message for `text`
// read as T, or "read fine" when it was read, so that a table of refused
// texts compares what was said and a text read by mistake shows as such.

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace velmarix::base::testing {

template <class T>
std::string read_error(std::string_view text) {
  auto r = json::read<T>(text);
  if (r) return "read fine";
  return r.error().message;
}

}  // namespace velmarix::base::testing
