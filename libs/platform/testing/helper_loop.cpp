#include "platform/testing/helper_loop.hpp"

#include <unistd.h>

namespace velmarix::platform::testing {

std::string until_stopped(const std::filesystem::path& stop) {
  std::string ended = "[ -e '" + stop.native() + "' ]";
  // A relative `stop` is in the helper's working folder, which stays a folder
  // to the helper even once removed: there only the test's end counts.
  if (stop.has_parent_path()) ended += " || [ ! -d '" + stop.parent_path().native() + "' ]";
  ended += " || ! kill -0 " + std::to_string(::getpid()) + " 2>/dev/null";
  return "until " + ended + "; do sleep 0.02; done";
}

}  // namespace velmarix::platform::testing
