/*
 * Reads the process environment with getenv, and sets a variable for the lifetime of a
 * ChildEnvironment, which puts back the earlier value, or unsets the variable, when destroyed.
 */
#include "platform/environment.hpp"

#include <cstdlib>
#include <utility>

namespace velmarix::platform {

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

EnvironmentLookup process_environment() { return &environment_variable; }

// The earlier value is read before setenv overwrites it.
ChildEnvironment::ChildEnvironment(std::string name, const std::string& value)
    : name_(std::move(name)), earlier_(environment_variable(name_)) {
  (void)::setenv(name_.c_str(), value.c_str(), 1);
}

ChildEnvironment::~ChildEnvironment() {
  if (earlier_) {
    (void)::setenv(name_.c_str(), earlier_->c_str(), 1);
  } else {
    (void)::unsetenv(name_.c_str());
  }
}

}  // namespace velmarix::platform
