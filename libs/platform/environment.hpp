#pragma once
// The process environment, read through one small interface so that code
// taking its settings from environment variables can be tested with a plain
// map. Reading is safe from any thread as long as nothing changes the
// environment (the client never does once it runs).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmarix::platform {

// The value of an environment variable, or none when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The value of `name` in this process's environment; none when it is unset.
std::optional<std::string> environment_variable(std::string_view name);

// A lookup over this process's environment.
EnvironmentLookup process_environment();

}  // namespace velmarix::platform
