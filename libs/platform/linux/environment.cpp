#include "platform/environment.hpp"

#include <cstdlib>

namespace velmarix::platform {

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

EnvironmentLookup process_environment() { return &environment_variable; }

}  // namespace velmarix::platform
