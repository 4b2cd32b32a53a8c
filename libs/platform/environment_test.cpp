#include "platform/environment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmarix::platform {
namespace {

// A child environment lasts as long as its guard and leaves the name as it
// found it: set to its earlier value, or unset (not set to empty).
TEST(ChildEnvironment, puts_back_what_was_there) {
  const std::string name = "VELMARIX_CHILD_ENVIRONMENT_TEST";
  const std::optional<std::string> before[] = {std::nullopt, std::string(""), std::string("earlier")};
  for (const auto& earlier : before) {
    std::optional<ChildEnvironment> outer;
    if (earlier) outer.emplace(name, *earlier);
    {
      ChildEnvironment child(name, "0");
      EXPECT_EQ(environment_variable(name), std::optional<std::string>("0"));
    }
    EXPECT_EQ(environment_variable(name), earlier);
    outer.reset();
    EXPECT_EQ(environment_variable(name), std::nullopt);
  }
}

}  // namespace
}  // namespace velmarix::platform
