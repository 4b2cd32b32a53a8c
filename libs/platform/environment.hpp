#pragma once
// The process environment, read through one small interface so that code
// taking its settings from environment variables can be tested with a plain
// map. Reading is safe from any thread as long as nothing changes the
// environment: the client changes it only through ChildEnvironment, for the
// moment it starts the web view's processes, while its other threads are idle.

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

// Sets `name` to `value` in this process's environment for programs started
// while it lives (they copy the environment at their start) and for libraries
// that read it meanwhile; destroying it puts back the earlier value, or unsets
// the name. Not thread-safe: no other thread may read or change the
// environment meanwhile.
class ChildEnvironment {
 public:
  ChildEnvironment(std::string name, const std::string& value);
  ~ChildEnvironment();
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> earlier_;
};

}  // namespace velmarix::platform
